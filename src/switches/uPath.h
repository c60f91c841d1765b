// The path module: registers the switches SystemPath and PrivatePath at start.
#pragma once

// Module start: registers SystemPath and PrivatePath with their computed defaults.
void PathModuleInitialize();
// Module finish: nothing to release; the registrations belong to the switch registry.
void PathModuleFinalize();
