// The error controller on the Windows API: takes over the application's exception event and
// drives the error dialog (levels, details, saving to a log file).
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "errors/ErrorRecord.h"
#include "window/win32/cController.h"

class EError;
class TfrmException;

// Lives on the UI thread, from the dialog's creation to its destruction.
class TErrorController : public TBaseController {
public:
    ~TErrorController() override;

    TfrmException* Dialog() const;

    // The application's exception event: shows Failure modally in the dialog.
    void HandleException(HWND Sender, const std::exception& Failure);
    // Runs each time the dialog becomes the active window.
    void Activate();
    void UpdateButtons();
    void ShowLevel();
    void CenterForm();
    void NextLevel();
    void PreviousLevel();
    // Appends the shown error to a file the user chooses. Raises Exception when the file
    // cannot be opened for writing.
    void SaveToFile();

    // Called first for every failure; nothing in the program sets it.
    TExceptionEvent OnException;
    const EError* Error = nullptr;  // not owned; valid only while the dialog is shown
    int LevelIndex = 0;

    // Replaceable for tests: the error beep, the file chooser (empty result: cancelled), the
    // saved record's time stamp, and what happens while the dialog is shown (by default the
    // modal display).
    std::function<void()> Beep;
    std::function<std::optional<std::string>()> ChooseFile;
    std::function<std::string()> Stamp;

protected:
    friend class TBaseController;
    TErrorController();
    void Initialize() override;

private:
    std::optional<std::string> ChooseFileWithDialog();
    bool Showing = false;
};

// Whether the error dialog meets the form translator before each display; false from the
// module's start on, and nothing in this program sets it.
extern bool TranslateErrorDialog;

void InitErrorControllerModule();
// Withdraws the error dialog from the form translator.
void FinishErrorControllerModule();

// The system's default date-time text of now: its short date, a blank and its long time; the
// time is left out at exactly midnight.
std::string SystemDateTimeText();
