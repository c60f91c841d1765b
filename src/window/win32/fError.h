// The error dialog on the Windows API: the modal window in which the error controller shows
// an error level by level; and the error module that creates the program's one dialog.
#pragma once

#include <memory>

#include "window/win32/Win32.h"

class TErrorController;

// Holds no logic of its own: every event goes to its controller. Lives on the UI thread.
class TfrmException {
public:
    enum : int { IdPrevious = 201, IdNext, IdClose, IdDetails, IdSave };

    TfrmException();
    ~TfrmException();
    TfrmException(const TfrmException&) = delete;
    TfrmException& operator=(const TfrmException&) = delete;

    HWND Handle = nullptr;
    HWND pbPrevious = nullptr;
    HWND pbNext = nullptr;
    HWND pbClose = nullptr;
    HWND lblLevelNumber = nullptr;
    HWND lblLevelText = nullptr;
    HWND img = nullptr;
    HWND cbDetails = nullptr;
    HWND pbSave = nullptr;
    HWND mlError = nullptr;
    std::unique_ptr<TErrorController> Controller;

    // Shows the dialog modally: the program's other windows take no input until it closes.
    void ShowModal();
    bool Showing() const { return FShowing; }
    void Hide();
    // Ends the modal display ("&Schließen", Return or Escape).
    void Close();

private:
    friend struct TErrorDialogProcedure;
    LRESULT Procedure(UINT Message, WPARAM W, LPARAM L);
    void FormActivate();
    void pbPreviousClick();
    void pbNextClick();
    void pbCloseClick();
    void cbDetailsClick();
    void pbSaveClick();

    HFONT FFont = nullptr;
    bool FShowing = false;
    bool FDone = false;
};

// The program's error dialog; null until InitErrorDialogModule and after
// FinishErrorDialogModule.
extern TfrmException* ErrorDialog;

// Installs the dialog hooks of EError and creates the dialog (EnsureDialog).
void InitErrorDialogModule();
// Destroys the dialog and removes the hooks.
void FinishErrorDialogModule();
