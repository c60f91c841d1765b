// The booster's own switches, registered with their sections, options, defaults and
// descriptions so that the usage text can list them beside the standard ones.
#pragma once

// Module start: registers the booster's switches in the switch registry.
void BoosterSwitchesModuleInitialize();
void BoosterSwitchesModuleFinalize();
