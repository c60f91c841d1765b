// Loads the window plugin for the interactive mode.
#include "program/WindowLoader.h"

#include <iostream>
#include <memory>

#include "window/WindowPlugin.h"
#include "window/WindowSeam.h"
#include "errors/Exception.h"
#include "platform/Module.h"
#include "platform/Platform.h"

namespace {

const char* const NoDisplayText = "keine Anzeige: /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster";

// The job learns that there is no window when it asks for one.
int runWithoutWindow(const std::string& Reason, void (*ProgramBody)()) {
    std::cerr << Reason << '\n';
    Platform::ShowStartFailure(Reason);
    InstallWindowFactory([Reason]() -> std::unique_ptr<IBoosterWindow> { throw Exception(Reason); });
    ProgramBody();
    InstallWindowFactory({});
    return 0;
}

}  // namespace

std::string WindowPluginPath() {
    return Platform::ProgramFolder() + WindowPluginName + Platform::ModuleSuffix();
}

int RunInteractiveFromPlugin(int& argc, char** argv, void (*ProgramBody)()) {
    // Without a display the window toolkit would abort: no need to load it at all.
    if (!Platform::DisplayAvailable())
        return runWithoutWindow(NoDisplayText, ProgramBody);

    const std::string path = WindowPluginPath();
    // Loaded for the rest of the process: the window's code may run until the end.
    static Platform::TLoadedModule plugin(path);
    auto entry = reinterpret_cast<TRunWindowEntry>(plugin.Entry(WindowPluginEntryName));
    if (!entry)
        return runWithoutWindow("kein Fenster: " + plugin.Error() +
                                    ": /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster",
                                ProgramBody);
    return entry(&argc, argv, ProgramBody);
}
