// The booster's own switches, registered with their sections, options, defaults and
// descriptions so that the usage text can list them beside the standard ones.
#pragma once

// Module start: registers the booster's switches in the switch registry.
void BoosterSwitchesModuleInitialize();
void BoosterSwitchesModuleFinalize();

// The switch CopyLockTimeout in section DATA: how many seconds the copy's request for its table
// lock may wait (0 to 86400). Anything else counts as not given.
int CopyLockTimeoutSetting();
