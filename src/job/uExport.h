// TExport: the job cycle every batch job of the framework shares (report and error files,
// start and finish lines, unattended or interactive mode, the settings check).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "log/uLog.h"

// Ends the process at once with an exit code: the module finish runs, the job's destructor
// does not. The program body installs a handler that does this; a handler never returns
// normally (it ends the process or throws). Without a handler the process ends via
// std::_Exit.
using TEndProcessHandler = std::function<void(int ExitCode)>;
void SetEndProcessHandler(TEndProcessHandler Handler);

// The report file when ReportFile is not given: the program path with ".rep"; for a program
// below /opt/<package>/ the same name in /var/opt/<package>/; the same name in the
// operator's state folder when that folder is not writable.
std::string DefaultReportFile();
// The writer of the report or error file Path: in the operator's state folder (made when
// missing) the file is created for the owner alone, elsewhere for owner and group.
std::unique_ptr<TFileLogWriter> ReportFileWriter(const std::string& Path);
// The report file of this run: ReportFile, or DefaultReportFile when it is blank. The error
// file is the same path with ".err".
std::string ReportFileSetting();

// Used from the program's one thread.
class TExport {
public:
    TExport();
    virtual ~TExport();
    TExport(const TExport&) = delete;
    TExport& operator=(const TExport&) = delete;

    // The job's version text, used in the start and finish lines.
    virtual std::string GetVersion() const = 0;
    // Reads the settings, attaches the report and error files, writes the start line, reads
    // AutoStart and checks the settings (which may end the process).
    virtual void Init();
    // Interactive mode: shows the window; returns when its event loop ends.
    virtual void ShowWindow() = 0;
    virtual void AfterShow() = 0;
    virtual void Execute() = 0;
    // Unattended mode: Destination must be given.
    virtual void CheckSettings();
    // One line to the report file and, with AlsoError, the same line to the error file.
    virtual void WriteMessage(const std::string& Text, bool AlsoError);

    // The job cycle: Init, then Execute (unattended) or ShowWindow and AfterShow.
    void Run();

    // "<title> <version> gestartet" / "<title> <version> beendet".
    std::string StartLine() const;
    std::string FinishLine() const;

    std::string ErrorFileName;
    std::string ReportFileName;
    std::unique_ptr<TLog> ErrorLog;
    std::unique_ptr<TLog> ReportLog;
    std::string Destination;
    bool AutoStart = false;

protected:
    // Writes the finish line and ends the process with ExitCode (see TEndProcessHandler).
    [[noreturn]] void EndAtOnce(int ExitCode);
    // A setting the run cannot do without is missing or wrong: Text goes to both files and to
    // standard error (whoever started the program at a console sees why it ended), then the
    // process ends with exit code 1.
    [[noreturn]] void RefuseSettings(const std::string& Text);

private:
    // The version text, kept by Init for the finish line: the destructor cannot ask the
    // descendant any more.
    std::string VersionText;
};
