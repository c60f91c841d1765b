// The error dialog's layout and events, and the error module's one dialog.
#include "window/qt/fError.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>

#include "window/qt/cError.h"
#include "errors/uError.h"
#include "errors/ErrorView.h"

namespace {
QFont pixelFont(const char* Family, int PixelSize) {
    QFont font(Family);
    font.setPixelSize(PixelSize);
    return font;
}

QPushButton* button(QWidget* Parent, const char* Name, const char* Text, int Left, int Top) {
    auto* result = new QPushButton(QString::fromUtf8(Text), Parent);
    result->setObjectName(Name);
    result->setGeometry(Left, Top, 100, 25);
    result->setAutoDefault(false);
    return result;
}
}  // namespace

TfrmException::TfrmException(QWidget* Owner) : QDialog(Owner) {
    setObjectName("frmException");
    setWindowTitle(QString::fromUtf8(ErrorDialogText::Caption));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    setFont(pixelFont("MS Sans Serif", 9));
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    black.setColor(QPalette::Text, Qt::black);
    black.setColor(QPalette::ButtonText, Qt::black);
    setPalette(black);
    move(365, 112);
    setFixedSize(328, 164);

    pbPrevious = button(this, "pbPrevious", ErrorDialogText::Previous, 9, 103);
    pbNext = button(this, "pbNext", ErrorDialogText::Next, 113, 103);
    pbClose = button(this, "pbClose", ErrorDialogText::Close, 217, 103);
    pbClose->setDefault(true);

    lblLevelNumber = new QLabel("0", this);
    lblLevelNumber->setObjectName("lblLevelNumber");
    lblLevelNumber->setGeometry(296, 82, 21, 13);
    lblLevelNumber->setAlignment(Qt::AlignRight | Qt::AlignTop);

    lblLevelText = new QLabel(QString::fromUtf8(ErrorDialogText::Level), this);
    lblLevelText->setObjectName("lblLevelText");
    lblLevelText->setFont(pixelFont("MS Sans Serif", 11));
    // Sized to its text like the designed label, so that a substitute font does not cut it.
    lblLevelText->setGeometry(248, 82, std::max(34, lblLevelText->sizeHint().width()), 13);

    img = new QLabel(this);
    img->setObjectName("img");
    img->setGeometry(8, 8, 32, 32);

    cbDetails = new QCheckBox(QString::fromUtf8(ErrorDialogText::DetailsCheck), this);
    cbDetails->setObjectName("cbDetails");
    cbDetails->setGeometry(9, 82, 97, 17);

    pbSave = button(this, "pbSave", "S&peichern", 9, 135);

    mlError = new QPlainTextEdit(this);
    mlError->setObjectName("mlError");
    mlError->setGeometry(56, 8, 257, 65);
    mlError->setReadOnly(true);
    mlError->setFocusPolicy(Qt::NoFocus);
    mlError->setFrameShape(QFrame::NoFrame);
    mlError->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    mlError->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette flat = mlError->palette();
    flat.setColor(QPalette::Base, palette().color(QPalette::Window));
    mlError->setPalette(flat);

    setTabOrder(pbPrevious, pbNext);
    setTabOrder(pbNext, pbClose);
    setTabOrder(pbClose, cbDetails);
    setTabOrder(cbDetails, pbSave);

    connect(pbPrevious, &QPushButton::clicked, this, [this] { pbPreviousClick(); });
    connect(pbNext, &QPushButton::clicked, this, [this] { pbNextClick(); });
    connect(pbClose, &QPushButton::clicked, this, [this] { pbCloseClick(); });
    connect(cbDetails, &QCheckBox::clicked, this, [this] { cbDetailsClick(); });
    connect(pbSave, &QPushButton::clicked, this, [this] { pbSaveClick(); });

    Controller = TBaseController::Create<TErrorController>(this);
}

TfrmException::~TfrmException() { Controller.reset(); }

bool TfrmException::event(QEvent* Event) {
    if (Event->type() == QEvent::WindowActivate) FormActivate();
    return QDialog::event(Event);
}

void TfrmException::FormActivate() { Controller->Activate(); }
void TfrmException::pbPreviousClick() { Controller->PreviousLevel(); }
void TfrmException::pbNextClick() { Controller->NextLevel(); }
void TfrmException::pbCloseClick() { accept(); }
void TfrmException::cbDetailsClick() { Controller->ShowLevel(); }

void TfrmException::pbSaveClick() {
    try {
        Controller->SaveToFile();
    } catch (const std::exception& Failure) {
        // The dialog is already showing a failure: say this one in a box of its own.
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(Failure.what()));
    }
}

TfrmException* ErrorDialog = nullptr;

namespace {
std::unique_ptr<TfrmException>& dialogSlot() {
    static std::unique_ptr<TfrmException> dialog;
    return dialog;
}
}  // namespace

void InitErrorDialogModule() {
    EError::SetDialogHooks({[] { return ErrorDialog != nullptr; },
                            [] {
                                dialogSlot() = std::make_unique<TfrmException>();
                                ErrorDialog = dialogSlot().get();
                            }});
    EError::EnsureDialog();
}

void FinishErrorDialogModule() {
    ErrorDialog = nullptr;
    dialogSlot().reset();
    EError::SetDialogHooks({});
}
