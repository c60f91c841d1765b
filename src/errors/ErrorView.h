// What the error dialog shows, the same for every window toolkit: its texts, the error it
// shows for a failure, and the memo and buttons of each level. Built into each window module
// beside the saved record.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

class EError;

namespace ErrorDialogText {
inline constexpr const char* Caption = "Fehler";
inline constexpr const char* Level = "Ebene:";
inline constexpr const char* DetailsCheck = "Details anzeigen";
inline constexpr const char* Previous = "&Vorheriger";
inline constexpr const char* Next = "&Nächster";
inline constexpr const char* Close = "&Schließen";
// "Speichern"'s file dialog: the filter as description|pattern, the folder it opens in, its
// title and the extension it adds.
inline constexpr const char* LogFileFilter = "Logdateien (*.log)|*.LOG";
inline constexpr const char* LogFileFolder = ".";
inline constexpr const char* LogFileTitle = "Ausnahmefehler speichern";
inline constexpr const char* LogFileExtension = "log";
}  // namespace ErrorDialogText

// The error the dialog shows for Failure: Failure itself when it is an EError, else a new
// one of its type name and message, which Made then owns.
const EError& ShownError(const std::exception& Failure, std::unique_ptr<EError>& Made);

// The dialog at one level of an error. Levels count from 0: level k below the number of lines
// is line k, any other level the error's own message. Without an error the memo is empty.
struct TErrorLevelView {
    std::vector<std::string> Memo;  // a line of the memo each
    bool DetailsAvailable = false;  // "Details anzeigen" may be ticked
    bool HasPrevious = false;
    bool HasNext = false;
};

// With DetailsTicked, a level's detail list follows its text under ErrorDetailsHeading.
TErrorLevelView ErrorLevelView(const EError* Error, int Level, bool DetailsTicked);
