// The path module: the two path switches and their computed defaults.
#include "switches/uPath.h"

#include "platform/Platform.h"
#include "switches/uPathConstants.h"
#include "switches/uProgramSwitch.h"

void PathModuleInitialize() {
    const std::string defaultPath =
        CutAtFirstOccurrence(Platform::ProgramPath(), Platform::ApplicationTitle());
    sofProgramSwitch& registry = ProgramSwitch();
    registry.Register(cSwitchSystemPath, cOptionsPath, defaultPath, sDescriptionSystemPath);
    registry.Register(cSwitchPrivatePath, cOptionsPath, defaultPath, sDescriptionPrivatePath);
}

void PathModuleFinalize() {}
