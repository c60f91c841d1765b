// One run at a time per server, and the mark a run leaves on the moks_1 it creates.
//
// The run, /Repair+ and /Undo+ take one application lock (sp_getapplock) before they touch
// moks_1 and keep it on their one connection until their last statement: a second run, a repair
// of a run that still goes on or an undo in the middle of a run finds it taken and changes
// nothing. The lock belongs to the database it is taken in, so it is taken in master, which every
// login reaches; it is owned by the session, so a transaction's end keeps it and the connection's
// end (a crash included) gives it back. It fences only sessions that ask for it.
//
// The mark (an extended property of moks_1, set in the batch that creates the database) is the
// proof that moks_1 is a run's own: /Repair+ and /Undo+ never touch a moks_1 without it.
#pragma once

#include <string>

class TADOQuery;

// The lock's resource in master, and how long a taker waits for it (milliseconds): briefly, since
// the one who holds it holds it for a whole run.
inline constexpr const char* RunLockResource = "MoksBooster.moks_1";
inline constexpr int RunLockWaitMilliseconds = 5000;

// How sp_getapplock answered: its return code, and what that means for the taker.
struct TRunLock {
    int Code = -999;
    // 0 or 1: granted (at once, or after others let go).
    bool Granted() const { return Code >= 0; }
    // -1: another session holds it (a run, a repair or an undo of this program goes on).
    bool Held() const { return Code == -1; }
};

// The statement that takes the lock, in master, and answers one row with the column Result.
std::string RunLockStatement();
// Takes the lock through Query, whose connection then keeps it until it ends. Raises the server's
// error when the statement fails; a lock that was not granted is no error (see TRunLock).
TRunLock TakeRunLock(TADOQuery& Query);
// What the operator reads when the lock was not granted (Code as sp_getapplock returned it).
std::string RunLockRefusal(const TRunLock& Lock);

// The name of moks_1's extended property that marks it as a run's own, and the statement that
// sets it (run right after CREATE DATABASE, by the creator, who owns moks_1 at that moment).
inline constexpr const char* RunMarkName = "MoksBooster";
std::string RunMarkStatement();
// Whether moks_1 carries the mark; raises the server's error when it cannot be read.
bool HasRunMark(TADOQuery& Query);

// How an administrator removes a moks_1 that this program will not remove.
inline constexpr const char* DropByHandAdvice =
    "Wer sicher ist, dass moks_1 nicht mehr gebraucht wird, sichert sie und entfernt sie von Hand: "
    "USE master; DROP DATABASE moks_1;";
