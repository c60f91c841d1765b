// TEMPORARY, never committed: lets the undo link until the real run lock arrives from main.
#include "job/RunLock.h"
std::string RunLockStatement() { return std::string(); }
TRunLock TakeRunLock(TADOQuery&) { return TRunLock{0}; }
std::string RunLockRefusal(const TRunLock&) { return "Sperre nicht erhalten"; }
std::string RunMarkStatement() { return std::string(); }
bool HasRunMark(TADOQuery&) { return true; }
