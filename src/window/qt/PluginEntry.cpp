// The window plugin's entry point: the form translator, then the interactive mode on Qt.
#include "window/WindowPlugin.h"

#include <exception>
#include <iostream>

#include "window/qt/InteractiveMode.h"
#include "errors/uError.h"
#include "forms/uFormularTranslator.h"

int RivezuruzidRunWindow(int* argc, char** argv, void (*ProgramBody)()) {
    // The form translator belongs to the forms, which only the plugin has; it starts after
    // the program's own modules and before the error dialog, and finishes after it.
    try {
        InitFormularTranslatorModule();
        RunInteractive(*argc, argv, ProgramBody);
        FinishFormularTranslatorModule();
        return 0;
    } catch (const std::exception& error) {
        std::cerr << ErrorTypeName(error) << ": " << error.what() << '\n';
    } catch (...) {
        std::cerr << "unknown error in the window module\n";
    }
    FinishFormularTranslatorModule();
    return 1;
}
