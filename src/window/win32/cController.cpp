// The base controller's construction sequence, its catcher and the exception event.
#include "window/win32/cController.h"

#include <iostream>
#include <stdexcept>

#include "errors/Exception.h"

namespace {
const wchar_t* const CatcherClass = L"MoksBoosterMessageCatcher";

void debugText(HWND Form, const char* Text) {
    const char* name = Win32::ControlName(Form);
    OutputDebugStringW(Win32::Wide(std::string(name ? name : "") + Text).c_str());
}
}  // namespace

TMessageCatcher::TMessageCatcher(HWND Parent) {
    static const bool registered = [] {
        WNDCLASSEXW catcher{};
        catcher.cbSize = sizeof catcher;
        catcher.lpfnWndProc = Procedure;
        catcher.hInstance = Win32::ModuleInstance();
        catcher.lpszClassName = CatcherClass;
        return RegisterClassExW(&catcher) != 0;
    }();
    (void)registered;
    Handle = CreateWindowExW(0, CatcherClass, L"", WS_CHILD, 0, 0, 0, 0, Parent, nullptr, Win32::ModuleInstance(), this);
    if (Handle) SetWindowLongPtrW(Handle, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

TMessageCatcher::~TMessageCatcher() {
    if (Handle) {
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        DestroyWindow(Handle);
    }
}

LRESULT CALLBACK TMessageCatcher::Procedure(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    if (Message == CatcherMessage) {
        auto* catcher = reinterpret_cast<TMessageCatcher*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        if (catcher && catcher->OnMessage) catcher->OnMessage(catcher);
        return 0;
    }
    return DefWindowProcW(Window, Message, W, L);
}

TBaseController::~TBaseController() = default;

void TBaseController::SendDebug(const char* Text) const { debugText(Form, Text); }

void TBaseController::Construct(HWND TheForm) {
    debugText(TheForm, "Base Controller erzeugt enter");
    Created = false;
    Prepare();
    Form = TheForm;
    Catcher = std::make_unique<TMessageCatcher>(Form);
    Catcher->OnMessage = [this](TMessageCatcher* Sender) { CatcherFired(Sender); };
    PostMessageW(Catcher->Handle, TMessageCatcher::CatcherMessage, 0, 0);
    Initialize();
    Created = true;
    SendDebug("Base Controller erzeugt exit");
}

void TBaseController::Initialize() {
    SendDebug("Base Controller Created");
    if (Form) PostMessageW(Form, FormMessage, 0, 0);
}

void TBaseController::FormInitialized() { SendDebug("Base Controller Form initialized"); }

void TBaseController::CatcherFired(TMessageCatcher* Sender) {
    // The catcher is inside its own message: its window goes once that has returned.
    Sender->OnMessage = nullptr;
    HWND window = Sender->Handle;
    Sender->Handle = nullptr;
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);  // DefWindowProc destroys it
    Catcher.reset();
    FormInitialized();
}

TExceptionEvent& ApplicationExceptionEvent() {
    static TExceptionEvent handler;
    return handler;
}

void DeliverApplicationException(HWND Sender, const std::exception& Failure) {
    TExceptionEvent handler = ApplicationExceptionEvent();
    auto say = [](const char* Text) {
        std::cerr << Text << '\n';
        OutputDebugStringW(Win32::Wide(Text).c_str());
    };
    if (!handler) {
        if (!dynamic_cast<const EAbort*>(&Failure)) say(Failure.what());
        return;
    }
    try {
        handler(Sender, Failure);
    } catch (const std::exception& Again) {
        say(Again.what());
    } catch (...) {
        say("A failure of an unknown type while showing a failure");
    }
}
