// The booster window: user, password, the progress bar, the information pane and Start.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <string>

#include "app/uWindowSeam.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QLineEdit;

// The job's window on Qt. Has no logic of its own: the job binds Start. The bar keeps a
// floating-point position between 0 and its maximum. Lives on the UI thread.
class TfrmRiveZuruzid : public QWidget, public IBoosterWindow {
public:
    static constexpr double DefaultMaximum = 100.0;
    static constexpr int NoCursor = -1;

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

    void AddLine(const std::string& Line) override;
    void ClearPane() override;

    void SetBarPosition(double Position) override;
    double BarPosition() const override { return FPosition; }
    void SetBarMaximum(double Maximum) override;
    double BarMaximum() const override { return FMaximum; }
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
    void ShowAndRun() override;

    // The pane's lines as the job added them.
    const QStringList& PaneLines() const { return FPaneLines; }

    // Shows the modal error box; tests replace it with a recorder.
    std::function<void(const QString& Text)> ErrorBox;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    struct TAnchors {
        QRect Designed;
        QSize ParentDesigned;
        bool Left, Top, Right, Bottom;
    };
    void Anchor(QWidget* Widget, bool Left, bool Top, bool Right, bool Bottom);
    void ApplyAnchors(QWidget* Parent);
    void ShowBarPosition();

    double FPosition = 0.0;
    double FMaximum = DefaultMaximum;
    QStringList FPaneLines;
    std::function<void()> StartHandler;
    std::map<QWidget*, TAnchors> Anchors;
};
