// The booster's own switches, registered with their sections, options, defaults and
// descriptions so that the usage text can list them beside the standard ones.
#pragma once

#include <optional>
#include <string>

// Module start: registers the booster's switches in the switch registry.
void BoosterSwitchesModuleInitialize();
void BoosterSwitchesModuleFinalize();

// A whole-number switch from Least to Most. Anything else (no number, a number out of range)
// counts as not given, and the result is Default: no typing error can make a setting mean
// what its operator cannot have meant.
int IntegerSetting(const std::string& Name, const std::string& Section, int Least, int Most, int Default);
// Text as a whole number from Least to Most; nothing when it is anything else.
std::optional<int> WholeNumberIn(const std::string& Text, int Least, int Most);

// The switch CopyLockTimeout in section DATA: how many seconds the copy's request for its table
// lock may wait (0 to 86400). Anything else counts as not given.
int CopyLockTimeoutSetting();
// The switch SwitchLockTimeout in section DATA: how many seconds the switch-over's DROP TABLE
// may wait for its lock (0 to 86400). Anything else counts as not given.
int SwitchLockTimeoutSetting();
