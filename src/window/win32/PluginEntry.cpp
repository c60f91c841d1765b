// The Windows window module's entry point: comctl32 version 6 through the module's manifest,
// the form translator, the error dialog and its controller, then the job with its window.
#include <exception>
#include <iostream>
#include <memory>

#include "window/WindowPlugin.h"
#include "window/WindowSeam.h"
#include "errors/uError.h"
#include "forms/uFormularTranslator.h"
#include "window/win32/cError.h"
#include "window/win32/fError.h"
#include "window/win32/fRiveZuruzid.h"

namespace {

// The module's manifest (resource 2) active on the UI thread for the module's whole work, so
// that its controls and message boxes are the common controls of version 6.
class TManifestContext {
public:
    TManifestContext() {
        ACTCTXW context{};
        context.cbSize = sizeof context;
        context.dwFlags = ACTCTX_FLAG_HMODULE_VALID | ACTCTX_FLAG_RESOURCE_NAME_VALID;
        context.hModule = Win32::ModuleInstance();
        context.lpResourceName = MAKEINTRESOURCEW(2);
        FContext = CreateActCtxW(&context);
        if (FContext != INVALID_HANDLE_VALUE && !ActivateActCtx(FContext, &FCookie)) {
            ReleaseActCtx(FContext);
            FContext = INVALID_HANDLE_VALUE;
        }
    }
    ~TManifestContext() {
        if (FContext == INVALID_HANDLE_VALUE) return;
        DeactivateActCtx(0, FCookie);
        ReleaseActCtx(FContext);
    }
    TManifestContext(const TManifestContext&) = delete;
    TManifestContext& operator=(const TManifestContext&) = delete;

private:
    HANDLE FContext = INVALID_HANDLE_VALUE;
    ULONG_PTR FCookie = 0;
};

// The modules of the window, started in this order and finished in reverse.
class TWindowModules {
public:
    TWindowModules() {
        InitFormularTranslatorModule();
        InitErrorControllerModule();
        try {
            InitErrorDialogModule();
        } catch (...) {
            FinishFormularTranslatorModule();
            throw;
        }
        InstallWindowFactory([] { return std::make_unique<TfrmRiveZuruzid>(); });
    }
    ~TWindowModules() {
        InstallWindowFactory({});
        FinishErrorControllerModule();
        FinishErrorDialogModule();
        FinishFormularTranslatorModule();
    }
    TWindowModules(const TWindowModules&) = delete;
    TWindowModules& operator=(const TWindowModules&) = delete;
};

// The window could not be shown or failed: standard error, and a box for the operator who
// started the program without a console.
void tellFailure(const std::string& Text) {
    std::cerr << Text << '\n';
    MessageBoxW(nullptr, Win32::Wide(Text).c_str(), Win32::ApplicationTitleW().c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}

}  // namespace

int RivezuruzidRunWindow(int* /*argc*/, char** /*argv*/, void (*ProgramBody)()) {
    try {
        TManifestContext manifest;
        TWindowModules modules;
        ProgramBody();
        return 0;
    } catch (const std::exception& error) {
        tellFailure(ErrorTypeName(error) + ": " + error.what());
    } catch (...) {
        tellFailure("unknown error in the window module");
    }
    return 1;
}
