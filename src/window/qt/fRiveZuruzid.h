// The booster window: user, password, the progress bar, the information pane and Start.
#pragma once

#include <QWidget>

#include <exception>
#include <functional>
#include <map>
#include <string>

#include "window/RunThread.h"
#include "window/WindowSeam.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QLineEdit;

// The job's window on Qt. The job binds Start, "Prüfen" and the cancel; the window runs Start
// and "Prüfen" on the run thread of the core (TRunThread), one run at a time, and stays alive
// meanwhile. The bar keeps a floating-point position between 0 and its maximum.
// Threads: everything here belongs to the UI thread, and the widgets are touched only there.
// The seam's calls may come from the worker: FRun carries them over (those without a result
// queued, those with one and the modal box waited for); the UI thread never waits for the
// worker, except at the window's end, after a cancel, when FRun no longer answers it.
class TfrmRiveZuruzid : public QWidget, public IBoosterWindow {
public:
    static constexpr int NoCursor = -1;
    // Below this size the fields, the pane and the two buttons would overlap.
    static constexpr int MinimumWidth = 300;
    static constexpr int MinimumHeight = 300;

    explicit TfrmRiveZuruzid(QWidget* Parent = nullptr);
    ~TfrmRiveZuruzid() override;

    QWidget* pnlMain;
    QProgressBar* gpbBar;
    QWidget* pnlSplitter;
    QLabel* lblFailure;
    QPlainTextEdit* mlFailure;
    QPushButton* pbConvert;
    QLabel* lblUser;
    QLineEdit* edtUser;
    QLabel* lblPassword;
    QLineEdit* edtPassword;
    QLabel* lblMaster;
    // Cancels the run that goes on; enabled only meanwhile.
    QPushButton* pbCancel;
    QPushButton* pbCheck;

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

    // The pane's lines as the job added them.
    const QStringList& PaneLines() const { return FPaneLines; }
    // True from Start until the worker has ended.
    bool Running() const { return FRun.Running(); }

    // Shows the modal error box; tests replace it with a recorder.
    std::function<void(const QString& Text)> ErrorBox;
    // Asks the operator a yes-or-no question, "Ja" or "Nein" (the default); tests replace it
    // with an answer.
    std::function<bool(const QString& Text)> Question;

protected:
    void resizeEvent(QResizeEvent* Event) override;
    void closeEvent(QCloseEvent* Event) override;

private:
    // Starts Handler (the run or the check) on the worker unless one goes on.
    void StartRun(const std::function<void()>& Handler);
    void CancelRun();
    // On the UI thread, after the worker's last seam call.
    void RunEnded(std::exception_ptr Escaped);
    void ShowRunning(bool Running);
    bool Ask(const QString& Text);
    bool AskWithBox(const QString& Text);
    // Runs Call on the UI thread: at once when already there, else queued (no result) or
    // waited for (a result).
    void Queue(std::function<void()> Call);
    template <class T> T Await(const std::function<T()>& Call) const;

    struct TAnchors {
        QRect Designed;
        QSize ParentDesigned;
        bool Left, Top, Right, Bottom;
    };
    void Anchor(QWidget* Widget, bool Left, bool Top, bool Right, bool Bottom);
    void ApplyAnchors(QWidget* Parent);
    void ShowBarPosition();

    TBarValue FBar;
    QStringList FPaneLines;
    std::function<void()> StartHandler;
    std::function<void()> CheckHandler;
    std::function<void()> CancelHandler;
    std::function<void()> RunStartingHandler;
    std::map<QWidget*, TAnchors> Anchors;
    bool FCloseWhenDone = false;
    // Last: it ends first, and its worker calls into the members above until then.
    mutable TRunThread FRun;
};
