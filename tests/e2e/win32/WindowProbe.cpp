// window-probe: looks at and drives the booster window of another process, as an operator
// would, through its controls' messages (for the Wine end-to-end test of the window).
//   window-probe pane            prints the pane's text
//   window-probe state           prints "start=E check=E cancel=E bar=N" (E: 1 enabled)
//   window-probe set user|password TEXT
//   window-probe return          presses Return in the password field
//   window-probe click start|cancel|check
//   window-probe close           asks the window to close (its close button)
//   window-probe box TITLE yes|no|ok   prints the text of the message box TITLE and answers it
//   window-probe gone            exit code 0 once no booster window is left
// Each command waits up to 20 s for what it looks at; exit code 1 when it is not there.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "window/win32/fRiveZuruzid.h"

namespace {

std::string utf8(const std::wstring& Text) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string result(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), result.data(), length, nullptr,
                        nullptr);
    return result;
}

std::wstring wide(const std::string& Text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()), result.data(), length);
    return result;
}

std::string textOf(HWND Window) {
    const LRESULT length = SendMessageW(Window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(Window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(copied));
    return utf8(text);
}

template <class Find> HWND waitFor(Find find) {
    for (int i = 0; i < 400; ++i) {
        if (HWND found = find()) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
}

// The booster window once it is shown (before, it does not take the operator's input yet).
HWND form() {
    HWND window = FindWindowW(L"MoksBoosterForm", nullptr);
    return window && IsWindowVisible(window) ? window : nullptr;
}

HWND control(HWND Form, int Id) {
    if (HWND direct = GetDlgItem(Form, Id)) return direct;
    // The fields and the bar sit on the panel.
    for (HWND child = GetWindow(Form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (HWND inner = GetDlgItem(child, Id)) return inner;
    return nullptr;
}

int idOf(const std::string& Name) {
    if (Name == "start") return TfrmRiveZuruzid::IdStart;
    if (Name == "cancel") return TfrmRiveZuruzid::IdCancel;
    if (Name == "check") return TfrmRiveZuruzid::IdCheck;
    if (Name == "user") return TfrmRiveZuruzid::IdUser;
    if (Name == "password") return TfrmRiveZuruzid::IdPassword;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string command = argv[1];
    if (command == "gone")
        return waitFor([] { return FindWindowW(L"MoksBoosterForm", nullptr) ? nullptr : GetDesktopWindow(); }) ? 0 : 1;
    if (command == "box" && argc == 4) {
        const std::wstring title = wide(argv[2]);
        HWND box = waitFor([&] { return FindWindowW(L"#32770", title.c_str()); });
        if (!box) return 1;
        // The box's text is its static control with the message.
        for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t cls[32] = L"";
            GetClassNameW(child, cls, 32);
            if (lstrcmpiW(cls, L"Static") == 0 && !textOf(child).empty()) std::printf("%s\n", textOf(child).c_str());
        }
        const std::string answer = argv[3];
        const int id = answer == "yes" ? IDYES : answer == "no" ? IDNO : IDOK;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
        return 0;
    }
    HWND window = waitFor(form);
    if (!window) return 1;
    if (command == "pane") {
        std::printf("%s\n", textOf(control(window, TfrmRiveZuruzid::IdPane)).c_str());
    } else if (command == "state") {
        std::printf("start=%d check=%d cancel=%d bar=%d\n",
                    IsWindowEnabled(control(window, TfrmRiveZuruzid::IdStart)) ? 1 : 0,
                    IsWindowEnabled(control(window, TfrmRiveZuruzid::IdCheck)) ? 1 : 0,
                    IsWindowEnabled(control(window, TfrmRiveZuruzid::IdCancel)) ? 1 : 0,
                    static_cast<int>(SendMessageW(control(window, TfrmRiveZuruzid::IdBar), 0x0408 /*PBM_GETPOS*/, 0, 0)));
    } else if (command == "set" && argc == 4) {
        const std::wstring text = wide(argv[3]);
        SendMessageW(control(window, idOf(argv[2])), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (command == "return") {
        HWND field = control(window, TfrmRiveZuruzid::IdPassword);
        PostMessageW(field, WM_KEYDOWN, VK_RETURN, 1);
        PostMessageW(field, WM_KEYUP, VK_RETURN, 0xC0000001);
    } else if (command == "click" && argc == 3) {
        PostMessageW(control(window, idOf(argv[2])), BM_CLICK, 0, 0);
    } else if (command == "close") {
        PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    } else {
        return 2;
    }
    return 0;
}
