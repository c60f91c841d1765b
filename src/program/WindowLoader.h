// The interactive mode as the program starts it: the window plugin module is loaded from
// beside the program file, or the run ends saying why there is no window.
#pragma once

#include <string>

// The plugin module's expected path: the program folder and "rivezuruzid-window" with the
// system's module ending.
std::string WindowPluginPath();

// Runs ProgramBody with the plugin's window. Without a display, or when the plugin cannot be
// loaded, the reason goes to standard error and ProgramBody runs with a window factory that
// fails with it, so that the job writes it to both files and ends with exit code 1. Returns
// the plugin's result (0, or 1 when its window toolkit failed).
int RunInteractiveFromPlugin(int& argc, char** argv, void (*ProgramBody)());
