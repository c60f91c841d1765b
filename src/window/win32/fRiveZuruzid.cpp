// The booster window's window procedure, its run and the window seam on the Windows API.
#include "window/win32/fRiveZuruzid.h"

#include <commctrl.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "errors/ErrorView.h"
#include "window/win32/cController.h"

namespace {
const wchar_t* const FormClass = L"MoksBoosterForm";
const wchar_t* const PanelClass = L"MoksBoosterPanel";
const char* const FormCaption = "Mok's Booster";
const char* const CloseQuestionText = "Der Lauf ist noch nicht beendet. Abbrechen?";
// A call carried over to the UI thread: LPARAM holds a std::function<void()>* to run and free.
constexpr UINT CallMessage = WM_APP + 1;
constexpr DWORD FormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
constexpr DWORD FormExStyle = WS_EX_CONTROLPARENT;

// The panel only holds controls: what they tell their parent goes on to the form.
LRESULT CALLBACK panelProcedure(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
        case WM_COMMAND:
        case WM_NOTIFY:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORBTN:
            return SendMessageW(GetParent(Window), Message, W, L);
        default:
            return DefWindowProcW(Window, Message, W, L);
    }
}

}  // namespace

struct TFormProcedures {
    static LRESULT CALLBACK Form(HWND Window, UINT Message, WPARAM W, LPARAM L) {
        auto* form = reinterpret_cast<TfrmRiveZuruzid*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        if (Message == WM_NCCREATE) {
            form = static_cast<TfrmRiveZuruzid*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
            SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
            form->Handle = Window;
        }
        if (!form) return DefWindowProcW(Window, Message, W, L);
        // A failure that escapes an event's handling goes to the application's exception
        // event; the window lives on.
        try {
            return form->Procedure(Message, W, L);
        } catch (const std::exception& Failure) {
            DeliverApplicationException(Window, Failure);
        } catch (...) {
            DeliverApplicationException(Window, std::runtime_error("Unbekannter Fehler"));
        }
        return 0;
    }
};

TfrmRiveZuruzid::TfrmRiveZuruzid()
    : FRunThread(
          [this](std::function<void()> Call) {
              // Dropped should the window be gone.
              auto* call = new std::function<void()>(std::move(Call));
              if (!Handle || !PostMessageW(Handle, CallMessage, 0, reinterpret_cast<LPARAM>(call))) delete call;
          },
          // Posted messages come before input: while the run's calls keep coming, a click on
          // "Abbrechen" would wait behind all of them. Under Wine the window manager's pings,
          // which arrive as input from X, would go unanswered for as long.
          TakeInput) {
    static const bool registered = [] {
        Win32::BecomeDpiAware();
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        WNDCLASSEXW form{};
        form.cbSize = sizeof form;
        form.lpfnWndProc = TFormProcedures::Form;
        form.hInstance = Win32::ModuleInstance();
        form.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        form.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        form.lpszClassName = FormClass;
        RegisterClassExW(&form);
        WNDCLASSEXW panel = form;
        panel.lpfnWndProc = panelProcedure;
        panel.hIcon = nullptr;
        panel.lpszClassName = PanelClass;
        RegisterClassExW(&panel);
        return true;
    }();
    (void)registered;

    CreateWindowExW(FormExStyle, FormClass, Win32::Wide(FormCaption).c_str(), FormStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Win32::ModuleInstance(), this);
    if (!Handle) throw std::runtime_error("Das Fenster kann nicht erzeugt werden");
    Win32::SetControlName(Handle, "frmRiveZuruzid");
    // Loaded now: loading a cursor looks up a resource under the system's loader lock, which a
    // run holds while it loads its database libraries, and the window must not wait for that.
    FWaitCursor = LoadCursorW(nullptr, IDC_APPSTARTING);
    FArrowCursor = LoadCursorW(nullptr, IDC_ARROW);
    FDpi = Win32::DpiOf(Handle);
    CreateControls();
    ApplyFonts();
    const SIZE client = DesignedClientSize();
    const SIZE outer = Win32::WindowSizeForClient(Win32::Scale(client.cx, FDpi), Win32::Scale(client.cy, FDpi),
                                                  FormStyle, FormExStyle, FDpi);
    SetWindowPos(Handle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ApplyLayout();
}

TfrmRiveZuruzid::~TfrmRiveZuruzid() {
    // Not the usual way (a close waits for the run): the run is cancelled and its worker
    // joined; a seam call it waits for is answered with nothing.
    if (FRunThread.Running() && FCancelHandler) FCancelHandler();
    FRunThread.Close();
    if (Handle) {
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        DestroyWindow(Handle);
    }
    if (FFont) DeleteObject(FFont);
}

void TfrmRiveZuruzid::HandleMessage(MSG& Message) {
    HWND top = Message.hwnd ? GetAncestor(Message.hwnd, GA_ROOT) : nullptr;
    if (top && IsDialogMessageW(top, &Message)) return;
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
}

void TfrmRiveZuruzid::TakeInput() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE | PM_QS_INPUT)) HandleMessage(message);
}

LRESULT TfrmRiveZuruzid::Procedure(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
        case CallMessage: {
            std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(L));
            (*call)();
            return 0;
        }
        case WM_COMMAND:
            Command(LOWORD(W), HIWORD(W));
            return 0;
        case DM_GETDEFID:
            // Return presses Start, from either field and on the button itself.
            return MAKELRESULT(IdStart, DC_HASDEFID);
        case WM_SIZE:
            ApplyLayout();
            return 0;
        case WM_GETMINMAXINFO: {
            const SIZE least = Win32::WindowSizeForClient(Win32::Scale(MinimumWidth, FDpi),
                                                          Win32::Scale(MinimumHeight, FDpi), FormStyle, FormExStyle, FDpi);
            auto* info = reinterpret_cast<MINMAXINFO*>(L);
            info->ptMinTrackSize = {least.cx, least.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            FDpi = HIWORD(W);
            ApplyFonts();
            const RECT* suggested = reinterpret_cast<const RECT*>(L);
            SetWindowPos(Handle, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            ApplyLayout();
            return 0;
        }
        case WM_CTLCOLORSTATIC:
            // The pane's background is the scroll-bar colour; read-only edits ask as statics.
            if (reinterpret_cast<HWND>(L) == mlFailure) {
                HDC dc = reinterpret_cast<HDC>(W);
                SetBkColor(dc, GetSysColor(COLOR_SCROLLBAR));
                SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
                return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_SCROLLBAR));
            }
            break;
        case WM_SETCURSOR:
            // The pointer with the hourglass during a run: the window still takes "Abbrechen".
            if (FBusyCursor && LOWORD(L) == HTCLIENT) {
                SetCursor(FWaitCursor);
                return TRUE;
            }
            break;
        case WM_ACTIVATE:
            // Focus in "User" when the window opens; later back to the control that had it.
            if (LOWORD(W) == WA_INACTIVE) {
                HWND focus = GetFocus();
                if (focus && IsChild(Handle, focus)) FLastFocus = focus;
            } else if (!HIWORD(W)) {
                SetFocus(FLastFocus && IsWindow(FLastFocus) && IsWindowEnabled(FLastFocus) ? FLastFocus : edtUser);
            }
            return 0;
        case WM_CLOSE:
            CloseRequested();
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(Handle, Message, W, L);
}

void TfrmRiveZuruzid::Command(int Id, int Notification) {
    if (Notification != BN_CLICKED) return;
    switch (Id) {
        case IdStart:
        case IDOK:
            if (IsWindowEnabled(pbConvert)) StartRun(FStartHandler);
            break;
        case IdCheck:
            StartRun(FCheckHandler);
            break;
        case IdCancel:
            CancelRun();
            break;
        default:
            break;
    }
}

void TfrmRiveZuruzid::StartRun(const std::function<void()>& Handler) {
    if (!Handler) return;
    FRunThread.Start({[this] {
                          FCloseWhenDone = false;
                          // From here on a cancel belongs to this run, even before the worker runs.
                          if (FRunStartingHandler) FRunStartingHandler();
                          ShowRunning(true);
                      },
                      Handler, [this](std::exception_ptr Escaped) { RunEnded(Escaped); }});
}

void TfrmRiveZuruzid::CancelRun() {
    if (!FRunThread.Running() || !FCancelHandler) return;
    EnableWindow(pbCancel, FALSE);
    FCancelHandler();
}

void TfrmRiveZuruzid::RunEnded(std::exception_ptr Escaped) {
    ShowRunning(false);
    if (FCloseWhenDone) {
        FCloseWhenDone = false;
        PostMessageW(Handle, WM_CLOSE, 0, 0);
    }
    // An error that escaped the run reaches the application's error dialog from here.
    if (Escaped) std::rethrow_exception(Escaped);
}

void TfrmRiveZuruzid::ShowRunning(bool Running) {
    HWND focus = GetFocus();
    EnableWindow(pbConvert, !Running);
    EnableWindow(pbCheck, !Running);
    EnableWindow(pbCancel, Running);
    SendMessageW(edtUser, EM_SETREADONLY, Running, 0);
    SendMessageW(edtPassword, EM_SETREADONLY, Running, 0);
    // A disabled button cannot keep the focus: it goes to "Abbrechen" for the run, to "User" after.
    if (focus && !IsWindowEnabled(focus)) SetFocus(Running ? pbCancel : edtUser);
}

bool TfrmRiveZuruzid::Ask(const std::string& Text) {
    if (Question) return Question(Text);
    return MessageBoxW(Handle, Win32::Wide(Text).c_str(), Win32::Wide(FormCaption).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void TfrmRiveZuruzid::CloseRequested() {
    if (!FRunThread.Running()) {
        DestroyWindow(Handle);
        return;
    }
    // The window closes only after the run: the run's connection and files are its own.
    if (FCloseWhenDone || FQuestionOpen) return;
    FQuestionOpen = true;
    const bool cancel = Ask(CloseQuestionText);
    FQuestionOpen = false;
    if (!cancel) return;
    if (!FRunThread.Running()) {
        // The run ended while the question was open.
        PostMessageW(Handle, WM_CLOSE, 0, 0);
        return;
    }
    FCloseWhenDone = true;
    CancelRun();
}

void TfrmRiveZuruzid::Queue(std::function<void()> Call) { FRunThread.Queue(std::move(Call)); }

void TfrmRiveZuruzid::AddLine(const std::string& Line) {
    Queue([this, Line] {
        FPaneLines.push_back(Line);
        const std::wstring text = (FPaneLines.size() > 1 ? L"\r\n" : L"") + Win32::Wide(Line);
        const LRESULT end = SendMessageW(mlFailure, WM_GETTEXTLENGTH, 0, 0);
        SendMessageW(mlFailure, EM_SETSEL, static_cast<WPARAM>(end), end);
        SendMessageW(mlFailure, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(mlFailure, EM_SCROLLCARET, 0, 0);
    });
}

void TfrmRiveZuruzid::ReplaceLastLine(const std::string& Line) {
    Queue([this, Line] {
        if (FPaneLines.empty()) FPaneLines.emplace_back();
        // The last line's text is what follows the pane's last line break.
        const std::size_t lastLength = Win32::Wide(FPaneLines.back()).size();
        FPaneLines.back() = Line;
        const std::wstring text = Win32::Wide(Line);
        const LRESULT end = SendMessageW(mlFailure, WM_GETTEXTLENGTH, 0, 0);
        const LRESULT start = end - static_cast<LRESULT>(lastLength);
        SendMessageW(mlFailure, EM_SETSEL, static_cast<WPARAM>(start), end);
        SendMessageW(mlFailure, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(mlFailure, EM_SCROLLCARET, 0, 0);
    });
}

void TfrmRiveZuruzid::ClearPane() {
    Queue([this] {
        FPaneLines.clear();
        SetWindowTextW(mlFailure, L"");
    });
}

void TfrmRiveZuruzid::ShowBarPosition() {
    SendMessageW(gpbBar, PBM_SETPOS, static_cast<WPARAM>(FBar.Step(BarSteps)), 0);
}

void TfrmRiveZuruzid::SetBarPosition(double Position) {
    Queue([this, Position] {
        FBar.SetPosition(Position);
        ShowBarPosition();
    });
}

double TfrmRiveZuruzid::BarPosition() const {
    return Await<double>([this] { return FBar.Position(); });
}

void TfrmRiveZuruzid::SetBarMaximum(double Maximum) {
    Queue([this, Maximum] {
        FBar.SetMaximum(Maximum);
        ShowBarPosition();
    });
}

double TfrmRiveZuruzid::BarMaximum() const {
    return Await<double>([this] { return FBar.Maximum(); });
}

void TfrmRiveZuruzid::RepaintBar() {
    Queue([this] { RedrawWindow(gpbBar, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW); });
}

void TfrmRiveZuruzid::RepaintWindow() {
    Queue([this] { RedrawWindow(Handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN); });
}

void TfrmRiveZuruzid::ShowErrorBox(const std::string& Text) {
    // The run waits until the operator has closed the box.
    Await<bool>([this, Text] {
        if (ErrorBox)
            ErrorBox(Text);
        else
            MessageBoxW(Handle, Win32::Wide(Text).c_str(), Win32::Wide(ErrorDialogText::Caption).c_str(), MB_OK | MB_ICONERROR);
        return true;
    });
}

std::string TfrmRiveZuruzid::UserText() const {
    return Await<std::string>([this] { return Win32::WindowText(edtUser); });
}

void TfrmRiveZuruzid::SetUserText(const std::string& Text) {
    Queue([this, Text] { Win32::SetWindowTextUtf8(edtUser, Text); });
}

std::string TfrmRiveZuruzid::PasswordText() const {
    return Await<std::string>([this] { return Win32::WindowText(edtPassword); });
}

void TfrmRiveZuruzid::SetPasswordText(const std::string& Text) {
    Queue([this, Text] { Win32::SetWindowTextUtf8(edtPassword, Text); });
}

IBoosterWindow::TCursorId TfrmRiveZuruzid::CurrentCursor() const {
    return Await<TCursorId>([this] { return FBusyCursor ? 1 : 0; });
}

void TfrmRiveZuruzid::ShowWaitCursor() {
    Queue([this] {
        FBusyCursor = true;
        POINT pointer{};
        GetCursorPos(&pointer);
        if (WindowFromPoint(pointer) && GetAncestor(WindowFromPoint(pointer), GA_ROOT) == Handle)
            SetCursor(FWaitCursor);
    });
}

void TfrmRiveZuruzid::RestoreCursor(TCursorId Saved) {
    Queue([this, Saved] {
        FBusyCursor = Saved != 0;
        POINT pointer{};
        GetCursorPos(&pointer);
        if (WindowFromPoint(pointer) && GetAncestor(WindowFromPoint(pointer), GA_ROOT) == Handle)
            SetCursor(FBusyCursor ? FWaitCursor : FArrowCursor);
    });
}

void TfrmRiveZuruzid::BindStart(std::function<void()> Handler) { FStartHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindCheck(std::function<void()> Handler) { FCheckHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindCancel(std::function<void()> Handler) { FCancelHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindRunStarting(std::function<void()> Handler) { FRunStartingHandler = std::move(Handler); }

void TfrmRiveZuruzid::Show() {
    ShowWindow(Handle, SW_SHOWNORMAL);
    UpdateWindow(Handle);
    SetForegroundWindow(Handle);
    SetFocus(edtUser);
}

void TfrmRiveZuruzid::ShowAndRun() {
    Show();
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) HandleMessage(message);
    // The window is gone: nothing of it may be touched again.
    Handle = nullptr;
}
