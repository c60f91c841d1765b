// The one C entry point between the program and its window plugin module
// (rivezuruzid-window.so / rivezuruzid-window.dll beside the program file).
#pragma once

#if defined(_WIN32)
#define BOOSTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define BOOSTER_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Runs ProgramBody (which constructs the job, runs it and destroys it) inside the window
// toolkit's application object with the window factory installed, and returns 0; returns 1
// when the window toolkit failed, after saying why on standard error. The plugin shares the
// program's switches, logs and job: it binds to the program's own copy of the core.
using TRunWindowEntry = int (*)(int* argc, char** argv, void (*ProgramBody)());

BOOSTER_PLUGIN_EXPORT int RivezuruzidRunWindow(int* argc, char** argv, void (*ProgramBody)());
}

// The entry point's exported name and the module's name without its ending.
inline constexpr const char* WindowPluginEntryName = "RivezuruzidRunWindow";
inline constexpr const char* WindowPluginName = "rivezuruzid-window";
