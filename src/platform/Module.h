// Loadable modules and the display: what the program needs to open its window from a plugin
// module beside it.
#pragma once

#include <string>

namespace Platform {

// True when a window can be shown: always on Windows; elsewhere when QT_QPA_PLATFORM names a
// platform without a display server (offscreen), or when the Wayland socket or the X display
// that the environment names can be opened now (in Display.cpp).
bool DisplayAvailable();

// The name ending of loadable modules: ".so" here, ".dll" on Windows.
std::string ModuleSuffix();

// Shows Text in a modal message box with the error icon, titled with the application's title,
// and returns when it is closed: on Windows, where a program started by a double-click has no
// console. Nothing elsewhere. Only for the interactive mode: an unattended start never waits
// for an operator.
void ShowStartFailure(const std::string& Text);

// A module loaded for the rest of the process (it is never unloaded: its code may still run
// in static destructors at exit).
class TLoadedModule {
public:
    // Loads the module at Path; Loaded() tells whether it worked and Error() why not.
    explicit TLoadedModule(const std::string& Path);

    bool Loaded() const { return Handle != nullptr; }
    const std::string& Error() const { return ErrorText; }
    // The address of the exported C function Name, or null (Error() then says why).
    void* Entry(const std::string& Name);

private:
    void* Handle = nullptr;
    std::string ErrorText;
};

} // namespace Platform
