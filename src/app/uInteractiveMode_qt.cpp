// The interactive mode on Qt: the application object, the error dialog and the window.
#include "app/uInteractiveMode.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "app/fRiveZuruzid.h"
#include "app/uWindowSeam.h"
#include "errors/Exception.h"
#include "errors/cController.h"
#include "errors/cError.h"
#include "errors/fError.h"

namespace {
const char* const NoDisplayText = "no display: use /AutoStart+ for the unattended mode";

bool set(const char* Name) {
    const char* value = std::getenv(Name);
    return value && *value;
}

bool displayAvailable() { return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"); }
}  // namespace

void RunInteractive(int& argc, char** argv, const std::function<void()>& ProgramBody) {
    if (!displayAvailable()) {
        // Qt would abort without a display: the job learns it when it asks for its window.
        std::cerr << NoDisplayText << '\n';
        InstallWindowFactory([]() -> std::unique_ptr<IBoosterWindow> { throw Exception(NoDisplayText); });
        ProgramBody();
        InstallWindowFactory({});
        return;
    }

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
