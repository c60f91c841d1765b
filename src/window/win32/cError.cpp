// The error controller: the exception event, the dialog's levels and "Speichern".
#include "window/win32/cError.h"

#include <commdlg.h>

#include <memory>
#include <vector>

#include "errors/Exception.h"
#include "errors/uError.h"
#include "errors/ErrorView.h"
#include "forms/uFormularTranslator.h"
#include "platform/Platform.h"
#include "window/win32/fError.h"

bool TranslateErrorDialog = false;

namespace {
TErrorController* hookOwner = nullptr;

// The file dialog's filter: pairs of texts, each ending in NUL, and a NUL after the last.
std::wstring fileDialogFilter(const std::string& Filter) {
    std::wstring filter = Win32::Wide(Filter);
    for (wchar_t& c : filter)
        if (c == L'|') c = L'\0';
    filter.push_back(L'\0');
    return filter;
}
}  // namespace

TErrorController::TErrorController() : Beep([] { MessageBeep(MB_ICONERROR); }), Stamp(SystemDateTimeText) {}

TErrorController::~TErrorController() {
    if (hookOwner == this) {
        ApplicationExceptionEvent() = nullptr;
        hookOwner = nullptr;
    }
}

TfrmException* TErrorController::Dialog() const {
    return reinterpret_cast<TfrmException*>(GetWindowLongPtrW(Form, GWLP_USERDATA));
}

void TErrorController::Initialize() {
    TBaseController::Initialize();
    TfrmException* dialog = Dialog();
    Win32::SetWindowTextUtf8(dialog->Handle, ErrorDialogText::Caption);
    Win32::SetWindowTextUtf8(dialog->lblLevelText, ErrorDialogText::Level);
    Win32::SetWindowTextUtf8(dialog->cbDetails, ErrorDialogText::DetailsCheck);
    Win32::SetWindowTextUtf8(dialog->pbPrevious, ErrorDialogText::Previous);
    Win32::SetWindowTextUtf8(dialog->pbNext, ErrorDialogText::Next);
    Win32::SetWindowTextUtf8(dialog->pbClose, ErrorDialogText::Close);
    SendMessageW(dialog->img, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    ApplicationExceptionEvent() = [this](HWND Sender, const std::exception& Failure) {
        HandleException(Sender, Failure);
    };
    hookOwner = this;
}

void TErrorController::HandleException(HWND Sender, const std::exception& Failure) {
    if (OnException) OnException(Sender, Failure);
    if (dynamic_cast<const EAbort*>(&Failure)) return;

    std::unique_ptr<EError> made;
    const EError* shown = &ShownError(Failure, made);
    if (Beep) Beep();

    TfrmException* dialog = Dialog();
    if (Showing) {
        // The dialog is open and modal already: it cannot show a second failure, and keeps
        // its own error (the second one is gone once this returns).
        RaiseApplicationError(shown, shown->Message);
    }
    Error = shown;
    dialog->Hide();
    if (FormularTranslator) {
        if (TranslateErrorDialog)
            FormularTranslator->RegisterForm(dialog->Handle);
        else
            FormularTranslator->UnregisterForm(dialog->Handle);
    }
    Showing = true;
    struct TShowingGuard {
        bool& Flag;
        ~TShowingGuard() { Flag = false; }
    } guard{Showing};
    dialog->ShowModal();
}

void TErrorController::Activate() {
    if (!Error) return;
    LevelIndex = static_cast<int>(Error->Lines.size());
    CenterForm();
    UpdateButtons();
    ShowLevel();
    SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

void TErrorController::CenterForm() {
    RECT frame{};
    GetWindowRect(Form, &frame);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    SetWindowPos(Form, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TErrorController::UpdateButtons() {
    TfrmException* dialog = Dialog();
    const TErrorLevelView view = ErrorLevelView(Error, LevelIndex, false);
    EnableWindow(dialog->pbPrevious, view.HasPrevious);
    EnableWindow(dialog->pbNext, view.HasNext);
    SetFocus(dialog->pbClose);
}

void TErrorController::ShowLevel() {
    TfrmException* dialog = Dialog();
    ShowScrollBar(dialog->mlError, SB_VERT, FALSE);
    const bool ticked = SendMessageW(dialog->cbDetails, BM_GETCHECK, 0, 0) == BST_CHECKED;
    const TErrorLevelView view = ErrorLevelView(Error, LevelIndex, ticked);
    EnableWindow(dialog->cbDetails, view.DetailsAvailable);
    const std::vector<std::string>& memo = view.Memo;
    std::string text;
    for (size_t i = 0; i < memo.size(); ++i) text += (i ? "\r\n" : "") + memo[i];
    Win32::SetWindowTextUtf8(dialog->mlError, text);
    Win32::SetWindowTextUtf8(dialog->lblLevelNumber, std::to_string(LevelIndex + 1));
    if (memo.size() > 5) ShowScrollBar(dialog->mlError, SB_VERT, TRUE);
    SendMessageW(dialog->mlError, EM_SETSEL, 0, 0);
    SendMessageW(dialog->mlError, EM_SCROLLCARET, 0, 0);
}

void TErrorController::NextLevel() {
    ++LevelIndex;
    UpdateButtons();
    ShowLevel();
}

void TErrorController::PreviousLevel() {
    --LevelIndex;
    UpdateButtons();
    ShowLevel();
}

std::optional<std::string> TErrorController::ChooseFileWithDialog() {
    wchar_t file[MAX_PATH * 4] = L"";
    const std::wstring folder = Win32::Wide(ErrorDialogText::LogFileFolder),
                       title = Win32::Wide(ErrorDialogText::LogFileTitle),
                       extension = Win32::Wide(ErrorDialogText::LogFileExtension),
                       filter = fileDialogFilter(ErrorDialogText::LogFileFilter);
    // The open-file dialog with the overwrite prompt, as the old program had it; the chosen
    // file need not exist.
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = Form;
    chooser.lpstrFilter = filter.c_str();
    chooser.lpstrFile = file;
    chooser.nMaxFile = static_cast<DWORD>(std::size(file));
    chooser.lpstrInitialDir = folder.c_str();
    chooser.lpstrTitle = title.c_str();
    chooser.lpstrDefExt = extension.c_str();
    chooser.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOREADONLYRETURN | OFN_OVERWRITEPROMPT;
    if (!GetOpenFileNameW(&chooser)) return std::nullopt;
    return Win32::Utf8(file);
}

void TErrorController::SaveToFile() {
    if (!Error) return;
    const std::optional<std::string> chosen = ChooseFile ? ChooseFile() : ChooseFileWithDialog();
    if (!chosen || chosen->empty()) return;

    // The file's bytes are 8-bit text in the system's code page, as the report files are.
    const std::string record = Platform::ToSystemText(ErrorRecord(*Error, Stamp()));
    HANDLE file = CreateFileW(Win32::Wide(*chosen).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        wchar_t* reason = nullptr;
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&reason), 0, nullptr);
        std::string text = reason ? Win32::Utf8(reason) : std::to_string(code);
        if (reason) LocalFree(reason);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
        throw Exception("Die Datei " + *chosen + " kann nicht geschrieben werden: " + text);
    }
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 0;
    WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    CloseHandle(file);
}

std::string SystemDateTimeText() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    wchar_t date[128] = L"", time[128] = L"";
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 128);
    std::string result = Win32::Utf8(date);
    if (now.wHour == 0 && now.wMinute == 0 && now.wSecond == 0) return result;
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, nullptr, time, 128);
    return result + " " + Win32::Utf8(time);
}

void InitErrorControllerModule() { TranslateErrorDialog = false; }

void FinishErrorControllerModule() {
    if (FormularTranslator && ErrorDialog) FormularTranslator->UnregisterForm(ErrorDialog->Handle);
}
