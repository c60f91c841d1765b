// TBoosterRepair: the console mode /Repair+, which removes moks_1 when it is provably what a
// failed run left behind, so that the run can be tried again; anything else it refuses.
#pragma once

#include "job/Preview.h"

inline constexpr const char* RepairFailedText = "Das Aufräumen ist fehlgeschlagen!";

// Used from the program's one thread; it never opens a window.
class TBoosterRepair : public TBoosterPreview {
public:
    void Execute() override;

private:
    // Removes the leftover or says why not; sets ExitCode.
    void Repair(TADOQuery& Query);
    // Whether the login is sysadmin or db_owner of moks_1; raises the server's error.
    bool MayRemoveMoks1(TADOQuery& Query);
    // Removes the trigger and the change tables of an online run from moks, where there are
    // any; false after it refused (the removal failed). Raises when moks cannot be asked.
    bool RemoveOnlineLeftover(TADOQuery& Query);
    // A refusal or failure: standard error, both files, exit code 3.
    void Refuse(const std::string& Text);
};
