// The interactive mode on Qt: the application object, the error dialog and the window.
#include "window/qt/InteractiveMode.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "window/qt/fRiveZuruzid.h"
#include "window/WindowSeam.h"
#include "errors/Exception.h"
#include "window/qt/cController.h"
#include "window/qt/cError.h"
#include "window/qt/fError.h"

void RunInteractive(int& argc, char** argv, const std::function<void()>& ProgramBody) {
    // The program has made sure that there is a display before it loaded this module.
    TApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(true);
    InitErrorControllerModule();
    InitErrorDialogModule();
    InstallWindowFactory([] { return std::make_unique<TfrmRiveZuruzid>(); });

    ProgramBody();

    InstallWindowFactory({});
    FinishErrorControllerModule();
    FinishErrorDialogModule();
}
