// The booster window on the Windows API: user, password, the bar, the information pane,
// "Prüfen", "Abbrechen" and Start.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "window/WindowSeam.h"
#include "window/win32/Win32.h"
#include "window/RunThread.h"

// The job's window. The job binds Start, "Prüfen" and the cancel; the window runs them on the
// run thread of the core (TRunThread), one at a time, and stays alive meanwhile; it offers the
// run thread only its Post: a message to the form that runs the call on the UI thread. The bar keeps a floating-point
// position between 0 and its maximum.
// Threads: the controls live on the UI thread and are touched only there. The seam's calls may
// come from the worker: those without a result are queued to the UI thread, those with one
// (and the modal box) wait for it there; the UI thread never waits for the worker.
class TfrmRiveZuruzid : public IBoosterWindow {
public:
    // Designed at 96 dots per inch: below this client size the fields, the pane and the
    // buttons would overlap.
    static constexpr int MinimumWidth = 300;
    static constexpr int MinimumHeight = 300;
    // The shown bar's resolution of the floating-point position.
    static constexpr int BarSteps = 1000;
    // Control identifiers (WM_COMMAND).
    enum : int { IdUser = 101, IdPassword, IdBar, IdPane, IdStart, IdCancel, IdCheck };

    TfrmRiveZuruzid();
    ~TfrmRiveZuruzid() override;
    TfrmRiveZuruzid(const TfrmRiveZuruzid&) = delete;
    TfrmRiveZuruzid& operator=(const TfrmRiveZuruzid&) = delete;

    HWND Handle = nullptr;  // the form
    HWND pnlMain = nullptr;
    HWND gpbBar = nullptr;
    HWND pnlSplitter = nullptr;
    HWND lblFailure = nullptr;
    HWND mlFailure = nullptr;
    HWND pbConvert = nullptr;
    HWND lblUser = nullptr;
    HWND edtUser = nullptr;
    HWND lblPassword = nullptr;
    HWND edtPassword = nullptr;
    HWND lblMaster = nullptr;
    // Cancels the run that goes on; enabled only meanwhile.
    HWND pbCancel = nullptr;
    HWND pbCheck = nullptr;

    void AddLine(const std::string& Line) override;
    void ReplaceLastLine(const std::string& Line) override;
    void ClearPane() override;

    void SetBarPosition(double Position) override;
    double BarPosition() const override;
    void SetBarMaximum(double Maximum) override;
    double BarMaximum() const override;
    void RepaintBar() override;
    void RepaintWindow() override;

    void ShowErrorBox(const std::string& Text) override;

    std::string UserText() const override;
    void SetUserText(const std::string& Text) override;
    std::string PasswordText() const override;
    void SetPasswordText(const std::string& Text) override;

    TCursorId CurrentCursor() const override;
    void ShowWaitCursor() override;
    void RestoreCursor(TCursorId Saved) override;

    void BindStart(std::function<void()> Handler) override;
    void BindCheck(std::function<void()> Handler) override;
    void BindCancel(std::function<void()> Handler) override;
    void BindRunStarting(std::function<void()> Handler) override;
    void ShowAndRun() override;

    // Shows the window without running the event loop (ShowAndRun does both).
    void Show();
    // The pane's lines as the job added them.
    const std::vector<std::string>& PaneLines() const { return FPaneLines; }
    // True from Start until the run has ended.
    bool Running() const { return FRunThread.Running(); }
    // The designed (96 dpi) client size the form opens with.
    static SIZE DesignedClientSize();

    // Shows the modal error box; tests replace it with a recorder.
    std::function<void(const std::string& Text)> ErrorBox;
    // Asks the operator a yes-or-no question; tests replace it with an answer.
    std::function<bool(const std::string& Text)> Question;

    // The module's message loop step for one message: dialog keys (Tab, Return, Escape,
    // access keys) for the window that has them, else dispatched. Used by every loop of the
    // module, so that a modal loop keeps the form alive.
    static void HandleMessage(MSG& Message);
    // Handles the keys and clicks that wait, and nothing else: posted messages stay queued.
    static void TakeInput();

private:
    friend struct TFormProcedures;
    LRESULT Procedure(UINT Message, WPARAM W, LPARAM L);
    void CreateControls();
    void ApplyLayout();
    void ApplyFonts();
    void Command(int Id, int Notification);
    void StartRun(const std::function<void()>& Handler);
    void CancelRun();
    void RunEnded(std::exception_ptr Escaped);
    void ShowRunning(bool Running);
    void CloseRequested();
    bool Ask(const std::string& Text);
    void ShowBarPosition();
    void Queue(std::function<void()> Call);
    template <class T> T Await(const std::function<T()>& Call) const {
        return FRunThread.Await<T>(Call);
    }

    struct TAnchors {
        RECT Designed;       // at 96 dpi, in the parent's client area
        SIZE ParentDesigned; // the parent's designed client size
        bool Left, Top, Right, Bottom;
    };
    std::map<HWND, TAnchors> FAnchors;
    UINT FDpi = 96;
    HFONT FFont = nullptr;
    TBarValue FBar;
    std::vector<std::string> FPaneLines;
    std::function<void()> FStartHandler;
    std::function<void()> FCheckHandler;
    std::function<void()> FCancelHandler;
    std::function<void()> FRunStartingHandler;
    HWND FLastFocus = nullptr;  // the control that had the focus when the window was left
    bool FBusyCursor = false;
    HCURSOR FWaitCursor = nullptr;
    HCURSOR FArrowCursor = nullptr;
    bool FCloseWhenDone = false;
    bool FQuestionOpen = false;
    mutable TRunThread FRunThread;
};
