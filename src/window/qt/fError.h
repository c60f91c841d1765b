// The error dialog: the modal window in which the error controller shows an error level by
// level; and the error module that creates the one dialog of the program.
#pragma once

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class TErrorController;

// Holds no logic of its own: every event goes to its controller. Lives on the UI thread.
class TfrmException : public QDialog {
public:
    explicit TfrmException(QWidget* Owner = nullptr);
    ~TfrmException() override;

    QPushButton* pbPrevious;
    QPushButton* pbNext;
    QPushButton* pbClose;
    QLabel* lblLevelNumber;
    QLabel* lblLevelText;
    QLabel* img;
    QCheckBox* cbDetails;
    QPushButton* pbSave;
    QPlainTextEdit* mlError;
    std::unique_ptr<TErrorController> Controller;

protected:
    bool event(QEvent* Event) override;

private:
    void FormActivate();
    void pbPreviousClick();
    void pbNextClick();
    void pbCloseClick();
    void cbDetailsClick();
    void pbSaveClick();
};

// The program's error dialog; null until InitErrorDialogModule and after
// FinishErrorDialogModule.
extern TfrmException* ErrorDialog;

// Installs the dialog hooks of EError and creates the dialog (EnsureDialog). Needs the
// application object.
void InitErrorDialogModule();
// Destroys the dialog and removes the hooks; must run before the application object goes.
void FinishErrorDialogModule();
