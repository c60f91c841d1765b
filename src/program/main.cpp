// The program body of rivezuruzid: the framework's modules in their order, then one booster
// job.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>

#include "job/Modes.h"
#include "job/Preview.h"
#include "job/Repair.h"
#include "job/Undo.h"
#include "job/Switches.h"
#include "job/uExport.h"
#include "job/uRiveZuruzid.h"
#include "program/Usage.h"
#include "program/WindowLoader.h"
#include "data/LoginGuard.h"
#include "errors/uError.h"
#include "log/uLog.h"
#include "platform/Module.h"
#include "platform/Platform.h"
#include "switches/uPath.h"
#include "switches/uProgramSwitch.h"
#include "switches/uSingleton.h"

namespace {

// The framework's modules. The constructor starts them in this order, the destructor (or
// Finish) ends the started ones in reverse. The form translator, the error dialog and its
// controller belong to the window plugin and start when the interactive mode loads it.
class TProgramModules {
public:
    TProgramModules() {
        try {
            for (const TModule& module : Modules) {
                module.Start();
                ++Started;
            }
        } catch (...) {
            Finish();
            throw;
        }
    }
    ~TProgramModules() { Finish(); }
    TProgramModules(const TProgramModules&) = delete;
    TProgramModules& operator=(const TProgramModules&) = delete;

    void Finish() noexcept {
        while (Started > 0) {
            --Started;
            try {
                Modules[Started].Finish();
            } catch (...) {
                // A module that fails to finish must not keep the others from finishing.
            }
        }
    }

private:
    struct TModule {
        void (*Start)();
        void (*Finish)();
    };
    static constexpr TModule Modules[] = {
        {LogModuleInitialize, LogModuleFinalize},
        {SingletonModuleInitialize, SingletonModuleFinalize},
        {ProgramSwitchModuleInitialize, ProgramSwitchModuleFinalize},
        {PathModuleInitialize, PathModuleFinalize},
        {BoosterSwitchesModuleInitialize, BoosterSwitchesModuleFinalize},
    };
    int Started = 0;
};

TProgramModules* RunningModules = nullptr;

enum class TStartMode { Unknown, Interactive, Unattended };
TStartMode StartMode = TStartMode::Unknown;

// A failure that ends the program before or outside the window: standard error, and in the
// interactive mode a message box as well. While the mode is not known (its switch could not be
// read), a command line that names AutoStart or a console mode counts as unattended: a
// scheduled run must never wait for a box that nobody closes.
void tellStartFailure(const std::string& Text) {
    std::cerr << Text << '\n';
    bool interactive = StartMode == TStartMode::Interactive;
    if (StartMode == TStartMode::Unknown) interactive = !CommandLineNamesUnattendedStart();
    if (interactive) Platform::ShowStartFailure(Text);
}

// A failure before the settings could be read goes to the error file that needs no setting
// (where it can be written), so that a scheduled run leaves its reason where the operator looks.
void writeToDefaultErrorFile(const std::string& Text) {
    try {
        TLog log;
        log.AddWriter(ReportFileWriter(Platform::ChangeFileExt(DefaultReportFile(), ".err")));
        log.SetLevel(llImportant);
        log.Log(Text, lkImportant);
    } catch (const std::exception&) {
        // Standard error still says it.
    }
}

// Ends the process at once: the modules finish, nothing else of the program runs.
[[noreturn]] void endAtOnce(int exitCode) {
    if (RunningModules) RunningModules->Finish();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exitCode);
}

// The exit code of the job's process: FailureExitCode after an unattended run that failed.
int JobExitCode = 0;

// A login attempt still inside its driver (cancelled, or past its time-out) must not run while
// the process takes itself apart; it gets this long to end by itself.
constexpr std::chrono::seconds LoginAttemptsGrace{5};

// The program's end once its work is done: after every login attempt, or at once (without the
// destructors that a still-running attempt could use) when one does not end in time.
int endAfterLogins(int exitCode) {
    if (!WaitForLoginAttempts(LoginAttemptsGrace)) endAtOnce(exitCode);
    RunningModules = nullptr;
    return exitCode;
}

void runJob() {
    TRiveZuruzid job;
    try {
        job.Run();
    } catch (const std::exception& error) {
        // An error that escapes the job ends the program without the finish line.
        tellStartFailure(ErrorTypeName(error) + ": " + error.what());
        endAtOnce(1);
    }
    // The window's operator sees a failure in its box; a scheduler only sees the exit code.
    JobExitCode = job.AutoStart && job.RunFailed ? job.FailureExitCode : 0;
}

// The check, the script, the repair or the undo: console modes with exit codes of their own.
int runPreview() {
    std::unique_ptr<TBoosterPreview> preview;
    const TBoosterModes modes = BoosterModesFromCommandLine();
    if (modes.Undo)
        preview = std::make_unique<TBoosterUndo>();
    else if (modes.Repair)
        preview = std::make_unique<TBoosterRepair>();
    else
        preview = std::make_unique<TBoosterPreview>();
    try {
        return preview->Perform();
    } catch (const std::exception& error) {
        std::cerr << ErrorTypeName(error) << ": " << error.what() << '\n';
        endAtOnce(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Platform::AttachParentConsole();
    Platform::UseSystemTextOnStandardStreams();
    try {
        TProgramModules modules;
        RunningModules = &modules;
        SetEndProcessHandler([](int exitCode) { endAtOnce(exitCode); });

        // Asking for help writes no file and needs no display.
        switch (UsageRequestOf(Platform::CommandArguments())) {
            case TUsageRequest::Help:
                std::cout << UsageText() << std::flush;
                return std::cout ? 0 : 1;
            case TUsageRequest::Version:
                std::cout << VersionLine() << '\n' << std::flush;
                return std::cout ? 0 : 1;
            case TUsageRequest::None:
                break;
        }

        // A mode switch with a value it does not take is refused before anything connects.
        if (const std::string refusal = ModeSwitchRefusal(); !refusal.empty()) {
            std::cerr << refusal << '\n';
            return 1;
        }
        // Reads every settings file: one that is there but cannot be read ends the start here,
        // before any mode connects with defaults in place of its settings.
        const bool autoStart = ProgramSwitch().GetSwitch("AutoStart").AsBoolean();
        if (TBoosterPreview::Requested()) {
            StartMode = TStartMode::Unattended;
            return endAfterLogins(runPreview());
        }
        StartMode = autoStart ? TStartMode::Unattended : TStartMode::Interactive;
        if (StartMode == TStartMode::Unattended)
            runJob();
        else if (RunInteractiveFromPlugin(argc, argv, runJob) != 0)
            endAtOnce(1);
        return endAfterLogins(JobExitCode);
    } catch (const std::exception& error) {
        // A setting that cannot be read at start-up (a registry value that is not text) ends
        // the program like an error that escapes the job.
        RunningModules = nullptr;
        const std::string text = ErrorTypeName(error) + ": " + error.what();
        if (dynamic_cast<const ESettingsFileError*>(&error)) writeToDefaultErrorFile(text);
        tellStartFailure(text);
        return 1;
    }
}
