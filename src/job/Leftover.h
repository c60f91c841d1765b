// What a failed run leaves behind: moks_1, created by the first batch, while moks keeps its
// table. Found with queries only, so that the check can name it and /Repair+ may remove it.
#pragma once

#include <exception>
#include <string>
#include <vector>

class TADOQuery;

struct TMoks1Leftover {
    bool Exists = false;    // moks_1 is on the server
    bool Provable = false;  // and it is provably what a failed run left behind
    std::string Reason;     // why not, when it exists but is not provable
    std::vector<std::string> Files;  // its files, as sys.master_files names them
};

// Asks, through Query (on master), whether moks_1 exists and whether it is a failed run's
// leftover: moks.dbo.TBLPROTOKOLLSUMMENWT is a table, no synonym of moks refers to moks_1, and
// moks_1 holds no object but TBLPROTOKOLLSUMMENWT_1 (with its primary key), either empty and
// without a further index, or, as a failed online run leaves it, with rows and the run's two
// indexes. Raises the database's error when a question cannot be answered.
TMoks1Leftover FindMoks1Leftover(TADOQuery& Query);

// The check and the repair look and never wait long: every lock their reads meet is given this
// long (milliseconds, the statement that sets it), then the read fails with 1222 and counts as
// a finding ("a run or another session holds it"), not as a wait of the session's 30 minutes.
inline constexpr int LookingLockWaitSeconds = 5;
inline constexpr const char* LookingLockWaitStatement = "set lock_timeout 5000;";

// Whether E is the server's "Lock request time out period exceeded." (1222).
bool IsLockTimeout(const std::exception& E);

// The statement that removes the leftover.
inline constexpr const char* DropMoks1Statement = "use master; DROP DATABASE moks_1;";

// What a run that leaves moks_1 behind, and the check that finds it, tell the operator.
inline constexpr const char* LeftoverAdvice =
    "Die Datenbank moks_1 bleibt als Rest des gescheiterten Laufs zurück: /Repair+ prüft und "
    "entfernt sie, danach lässt sich der Lauf wiederholen.";
