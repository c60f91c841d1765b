// The error dialog's layout, events and modal display, and the error module's one dialog.
#include "window/win32/fError.h"

#include <commctrl.h>

#include <stdexcept>
#include <vector>

#include "errors/uError.h"
#include "errors/ErrorView.h"
#include "window/win32/cController.h"
#include "window/win32/cError.h"
#include "window/win32/fRiveZuruzid.h"

namespace {
const wchar_t* const DialogClass = L"MoksBoosterErrorDialog";
constexpr DWORD DialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD DialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
constexpr DWORD Child = WS_CHILD | WS_VISIBLE;

struct TDesign {
    HWND TfrmException::*Member;
    const char* Name;
    const wchar_t* Class;
    const char* Text;
    int Left, Top, Width, Height;
    DWORD Style;
    int Id;
};

// In Z order, which is the tab order: "&Vorheriger", "&Nächster", "&Schließen", the check
// box, "S&peichern"; the rest takes no focus.
const TDesign Designs[] = {
    {&TfrmException::pbPrevious, "pbPrevious", WC_BUTTONW, ErrorDialogText::Previous, 9, 103, 100, 25,
     Child | WS_TABSTOP | BS_PUSHBUTTON, TfrmException::IdPrevious},
    {&TfrmException::pbNext, "pbNext", WC_BUTTONW, ErrorDialogText::Next, 113, 103, 100, 25, Child | WS_TABSTOP | BS_PUSHBUTTON,
     TfrmException::IdNext},
    {&TfrmException::pbClose, "pbClose", WC_BUTTONW, ErrorDialogText::Close, 217, 103, 100, 25,
     Child | WS_TABSTOP | BS_DEFPUSHBUTTON, TfrmException::IdClose},
    {&TfrmException::cbDetails, "cbDetails", WC_BUTTONW, ErrorDialogText::DetailsCheck, 9, 82, 97, 17,
     Child | WS_TABSTOP | BS_AUTOCHECKBOX, TfrmException::IdDetails},
    {&TfrmException::pbSave, "pbSave", WC_BUTTONW, "S&peichern", 9, 135, 100, 25, Child | WS_TABSTOP | BS_PUSHBUTTON,
     TfrmException::IdSave},
    {&TfrmException::lblLevelNumber, "lblLevelNumber", L"STATIC", "0", 296, 82, 21, 13, Child | SS_RIGHT | SS_NOPREFIX,
     0},
    {&TfrmException::lblLevelText, "lblLevelText", L"STATIC", ErrorDialogText::Level, 248, 82, 46, 13, Child | SS_NOPREFIX, 0},
    {&TfrmException::img, "img", L"STATIC", "", 8, 8, 32, 32, Child | SS_ICON, 0},
    {&TfrmException::mlError, "mlError", WC_EDITW, "", 56, 8, 257, 65, Child | ES_MULTILINE | ES_READONLY, 0},
};
}  // namespace

struct TErrorDialogProcedure {
    static LRESULT CALLBACK Dialog(HWND Window, UINT Message, WPARAM W, LPARAM L) {
        auto* dialog = reinterpret_cast<TfrmException*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
        if (Message == WM_NCCREATE) {
            dialog = static_cast<TfrmException*>(reinterpret_cast<CREATESTRUCTW*>(L)->lpCreateParams);
            SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(dialog));
            dialog->Handle = Window;
        }
        if (!dialog) return DefWindowProcW(Window, Message, W, L);
        try {
            return dialog->Procedure(Message, W, L);
        } catch (const std::exception& Failure) {
            DeliverApplicationException(Window, Failure);
        }
        return 0;
    }
};

TfrmException::TfrmException() {
    static const bool registered = [] {
        WNDCLASSEXW dialog{};
        dialog.cbSize = sizeof dialog;
        dialog.lpfnWndProc = TErrorDialogProcedure::Dialog;
        dialog.hInstance = Win32::ModuleInstance();
        dialog.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        dialog.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        dialog.lpszClassName = DialogClass;
        return RegisterClassExW(&dialog) != 0;
    }();
    (void)registered;
    Win32::BecomeDpiAware();
    CreateWindowExW(DialogExStyle, DialogClass, Win32::Wide(ErrorDialogText::Caption).c_str(), DialogStyle, 365, 112,
                    0, 0, nullptr, nullptr, Win32::ModuleInstance(), this);
    if (!Handle) throw std::runtime_error("Der Fehlerdialog kann nicht erzeugt werden");
    Win32::SetControlName(Handle, "frmException");
    const UINT dpi = Win32::DpiOf(Handle);
    const SIZE outer = Win32::WindowSizeForClient(Win32::Scale(328, dpi), Win32::Scale(164, dpi), DialogStyle,
                                                  DialogExStyle, dpi);
    SetWindowPos(Handle, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    FFont = Win32::CreateMessageFont(dpi);
    for (const TDesign& design : Designs) {
        HWND control = CreateWindowExW(0, design.Class, Win32::Wide(design.Text).c_str(), design.Style,
                                       Win32::Scale(design.Left, dpi), Win32::Scale(design.Top, dpi),
                                       Win32::Scale(design.Width, dpi), Win32::Scale(design.Height, dpi), Handle,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(design.Id)), Win32::ModuleInstance(),
                                       nullptr);
        this->*design.Member = control;
        Win32::SetControlName(control, design.Name);
        SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(FFont), FALSE);
    }
    Controller = TBaseController::Create<TErrorController>(Handle);
}

TfrmException::~TfrmException() {
    Controller.reset();
    if (Handle) {
        SetWindowLongPtrW(Handle, GWLP_USERDATA, 0);
        DestroyWindow(Handle);
    }
    if (FFont) DeleteObject(FFont);
}

LRESULT TfrmException::Procedure(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
        case WM_ACTIVATE:
            if (LOWORD(W) != WA_INACTIVE && FShowing) FormActivate();
            return 0;
        case DM_GETDEFID:
            return MAKELRESULT(IdClose, DC_HASDEFID);
        case WM_CTLCOLORSTATIC:
            // The memo is flat, in the dialog's colour.
            SetBkColor(reinterpret_cast<HDC>(W), GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        case WM_COMMAND:
            if (HIWORD(W) != BN_CLICKED) return 0;
            switch (LOWORD(W)) {
                case IdPrevious: pbPreviousClick(); break;
                case IdNext: pbNextClick(); break;
                case IdClose:
                case IDOK:
                case IDCANCEL: pbCloseClick(); break;
                case IdDetails: cbDetailsClick(); break;
                case IdSave: pbSaveClick(); break;
                default: break;
            }
            return 0;
        case WM_CLOSE:
            Close();
            return 0;
        default:
            return DefWindowProcW(Handle, Message, W, L);
    }
}

void TfrmException::ShowModal() {
    if (FShowing) throw std::logic_error("Der Fehlerdialog wird bereits angezeigt");
    // The program's other windows of this thread take no input meanwhile.
    std::vector<HWND> disabled;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND Window, LPARAM List) -> BOOL {
            auto* windows = reinterpret_cast<std::vector<HWND>*>(List);
            if (IsWindowVisible(Window) && IsWindowEnabled(Window)) windows->push_back(Window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&disabled));
    for (HWND window : disabled) EnableWindow(window, FALSE);
    FShowing = true;
    FDone = false;
    ShowWindow(Handle, SW_SHOWNORMAL);
    SetForegroundWindow(Handle);
    SetActiveWindow(Handle);
    bool quit = false;
    MSG message{};
    while (!FDone) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got <= 0) {
            quit = true;
            break;
        }
        TfrmRiveZuruzid::HandleMessage(message);
    }
    for (HWND window : disabled) EnableWindow(window, TRUE);
    Hide();
    FShowing = false;
    if (quit) PostQuitMessage(static_cast<int>(message.wParam));
}

void TfrmException::Hide() { ShowWindow(Handle, SW_HIDE); }

void TfrmException::Close() { FDone = true; }

void TfrmException::FormActivate() { Controller->Activate(); }
void TfrmException::pbPreviousClick() { Controller->PreviousLevel(); }
void TfrmException::pbNextClick() { Controller->NextLevel(); }
void TfrmException::pbCloseClick() { Close(); }
void TfrmException::cbDetailsClick() { Controller->ShowLevel(); }

void TfrmException::pbSaveClick() {
    try {
        Controller->SaveToFile();
    } catch (const std::exception& Failure) {
        // The dialog is already showing a failure: say this one in a box of its own.
        MessageBoxW(Handle, Win32::Wide(Failure.what()).c_str(), Win32::Wide(ErrorDialogText::Caption).c_str(), MB_OK | MB_ICONERROR);
    }
}

TfrmException* ErrorDialog = nullptr;

namespace {
std::unique_ptr<TfrmException>& dialogSlot() {
    static std::unique_ptr<TfrmException> dialog;
    return dialog;
}
}  // namespace

void InitErrorDialogModule() {
    EError::SetDialogHooks({[] { return ErrorDialog != nullptr; },
                            [] {
                                dialogSlot() = std::make_unique<TfrmException>();
                                ErrorDialog = dialogSlot().get();
                            }});
    EError::EnsureDialog();
}

void FinishErrorDialogModule() {
    ErrorDialog = nullptr;
    dialogSlot().reset();
    EError::SetDialogHooks({});
}
