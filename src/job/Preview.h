// TBoosterPreview: the two console modes that change nothing, /Check+ (what stands in the way of
// a run) and /Script=FILE (the batches a run would send).
#pragma once

#include <string>

#include "job/Modes.h"
#include "job/uRiveZuruzid.h"

// Exit codes of the console modes besides 0 and the 1 of missing settings.
inline constexpr int CheckObstacleExitCode = 3;

// Used from the program's one thread; it never opens a window.
class TBoosterPreview : public TRiveZuruzid {
public:
    // Whether the command line asks for one of the console modes.
    static bool Requested();

    // Init, then the check or the script; returns the exit code.
    int Perform();

    void CheckSettings() override;
    void ShowWindow() override {}
    void Execute() override;

    TBoosterModes Modes;
    bool Check = false;
    std::string ScriptFile;  // ScriptToStandardOutput for standard output
    int ExitCode = 0;

protected:
    // A line for the report file and standard output.
    void Say(const std::string& Text);

private:
    void RunCheck(TADOQuery& Query, int Attempt);
    void WriteScript(TADOQuery& Query, int Attempt);
};
