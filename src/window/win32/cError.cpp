// The error controller: the exception event, the dialog's levels and "Speichern".
#include "window/win32/cError.h"

#include <commdlg.h>

#include <memory>
#include <vector>

#include "errors/Exception.h"
#include "errors/uError.h"
#include "forms/uFormularTranslator.h"
#include "platform/Platform.h"
#include "window/win32/fError.h"

bool TranslateErrorDialog = false;

namespace {
const char* const CaptionText = "Fehler";
const char* const LevelText = "Ebene:";
const char* const DetailsCheckText = "Details anzeigen";
const char* const PreviousText = "&Vorheriger";
const char* const NextText = "&Nächster";
const char* const CloseText = "&Schließen";
// "Logdateien (*.log)|*.LOG" in the file dialog's form: pairs of texts, each ending in NUL.
const wchar_t LogFileFilter[] = L"Logdateien (*.log)\0*.LOG\0";
const char* const LogFileFolder = ".";
const char* const LogFileTitle = "Ausnahmefehler speichern";
const char* const LogFileExtension = "log";

TErrorController* hookOwner = nullptr;

// A memo takes a text with line breaks as several lines.
void addMemoLines(std::vector<std::string>& Memo, const std::string& Text) {
    size_t start = 0;
    while (true) {
        const size_t end = Text.find_first_of("\r\n", start);
        Memo.push_back(Text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return;
        start = end + (Text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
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
    Win32::SetWindowTextUtf8(dialog->Handle, CaptionText);
    Win32::SetWindowTextUtf8(dialog->lblLevelText, LevelText);
    Win32::SetWindowTextUtf8(dialog->cbDetails, DetailsCheckText);
    Win32::SetWindowTextUtf8(dialog->pbPrevious, PreviousText);
    Win32::SetWindowTextUtf8(dialog->pbNext, NextText);
    Win32::SetWindowTextUtf8(dialog->pbClose, CloseText);
    SendMessageW(dialog->img, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_ERROR)), 0);
    ApplicationExceptionEvent() = [this](HWND Sender, const std::exception& Failure) {
        HandleException(Sender, Failure);
    };
    hookOwner = this;
}

void TErrorController::HandleException(HWND Sender, const std::exception& Failure) {
    if (OnException) OnException(Sender, Failure);
    if (dynamic_cast<const EAbort*>(&Failure)) return;

    std::unique_ptr<EError> temporary;
    const EError* shown = dynamic_cast<const EError*>(&Failure);
    if (!shown) {
        temporary = std::make_unique<EError>(ErrorTypeName(Failure) + ":\r\n" + Failure.what());
        shown = temporary.get();
    }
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
    const int lineCount = Error ? static_cast<int>(Error->Lines.size()) : 0;
    EnableWindow(dialog->pbPrevious, LevelIndex != 0);
    EnableWindow(dialog->pbNext, LevelIndex < lineCount);
    SetFocus(dialog->pbClose);
}

void TErrorController::ShowLevel() {
    TfrmException* dialog = Dialog();
    ShowScrollBar(dialog->mlError, SB_VERT, FALSE);
    std::vector<std::string> memo;
    if (Error) {
        const int lineCount = static_cast<int>(Error->Lines.size());
        const std::vector<std::string>* details = nullptr;
        if (LevelIndex != lineCount && LevelIndex >= 0 && LevelIndex < lineCount) {
            const TErrorLine& line = Error->Lines[static_cast<size_t>(LevelIndex)];
            addMemoLines(memo, line.Text);
            if (line.Details) details = &*line.Details;
            EnableWindow(dialog->cbDetails, details != nullptr);
        } else {
            addMemoLines(memo, Error->Message);
            EnableWindow(dialog->cbDetails, FALSE);
        }
        const bool ticked = SendMessageW(dialog->cbDetails, BM_GETCHECK, 0, 0) == BST_CHECKED;
        if (details && IsWindowEnabled(dialog->cbDetails) && ticked) {
            memo.emplace_back(ErrorDetailsHeading);
            for (const std::string& entry : *details) addMemoLines(memo, entry);
        }
    }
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
    const std::wstring folder = Win32::Wide(LogFileFolder), title = Win32::Wide(LogFileTitle),
                       extension = Win32::Wide(LogFileExtension);
    // The open-file dialog with the overwrite prompt, as the old program had it; the chosen
    // file need not exist.
    OPENFILENAMEW chooser{};
    chooser.lStructSize = sizeof chooser;
    chooser.hwndOwner = Form;
    chooser.lpstrFilter = LogFileFilter;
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
