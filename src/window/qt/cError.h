// The error controller: takes over the application's exception event and drives the error
// dialog (levels, details, saving to a log file).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "window/qt/cController.h"
#include "errors/ErrorRecord.h"

class EError;
class QObject;
class TfrmException;

// Lives on the UI thread, from the dialog's creation to its destruction.
class TErrorController : public TBaseController {
public:
    ~TErrorController() override;

    TfrmException* Dialog() const;

    // The application's exception event: shows Failure modally in the dialog.
    void HandleException(QObject* Sender, const std::exception& Failure);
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

    // Replaceable for tests: the error beep, the file chooser (empty result: cancelled)
    // and the clock of the saved record's time stamp.
    std::function<void()> Beep;
    std::function<std::optional<QString>()> ChooseFile;
    std::function<QDateTime()> Now;

protected:
    friend class TBaseController;
    TErrorController();
    void Initialize() override;

private:
    std::optional<QString> ChooseFileWithDialog();
    bool Showing = false;
};

// Whether the error dialog meets the form translator before each display; false from the
// module's start on, and nothing in this program sets it.
extern bool TranslateErrorDialog;

void InitErrorControllerModule();
// Withdraws the error dialog from the form translator.
void FinishErrorControllerModule();

// The default date-time text: the short date, a blank and the long time (without a time
// zone); the time is left out at exactly midnight.
std::string DateTimeText(const QDateTime& Moment, const QLocale& Locale);

// The file dialog's filter of saved records: "Logdateien (*.LOG *.log)".
QString LogFileDialogFilter();
