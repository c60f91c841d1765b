// The booster window's layout, anchors and the window seam on Qt widgets.
#include "window/qt/fRiveZuruzid.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

#include "errors/ErrorView.h"

namespace {
constexpr int ClientWidth = 469;
constexpr int ClientHeight = 408;
constexpr int BarHeight = 21;
constexpr int BarSteps = 1000;  // the shown bar's resolution of the floating-point position

// The scroll-bar colour of the standard desktop scheme, the pane's background.
const QColor ScrollBarColour(200, 200, 200);

const char* const CloseQuestionText = "Der Lauf ist noch nicht beendet. Abbrechen?";

QLabel* label(QWidget* Parent, const char* Name, const char* Text, QRect Geometry) {
    auto* result = new QLabel(QString::fromUtf8(Text), Parent);
    result->setObjectName(Name);
    // Labels size themselves to their text, as the designed sizes did with the designed
    // font; a wider substitute font must not cut the text.
    Geometry.setWidth(std::max(Geometry.width(), result->sizeHint().width()));
    result->setGeometry(Geometry);
    return result;
}
}  // namespace

TfrmRiveZuruzid::TfrmRiveZuruzid(QWidget* Parent)
    : QWidget(Parent), FRun([this](std::function<void()> Call) {
          // Dropped by Qt should the window be gone.
          QMetaObject::invokeMethod(this, std::move(Call), Qt::QueuedConnection);
      }) {
    setObjectName("frmRiveZuruzid");
    setWindowTitle(QString::fromUtf8("Mok's Booster"));
    Question = [this](const QString& Text) { return AskWithBox(Text); };
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setAutoFillBackground(true);
    resize(ClientWidth, ClientHeight);

    pnlMain = new QFrame(this);
    pnlMain->setObjectName("pnlMain");
    pnlMain->setGeometry(0, 0, ClientWidth, 170);

    lblMaster = label(pnlMain, "lblMaster", "SA-Account (leerlassen für Default)", {16, 24, 170, 13});
    lblUser = label(pnlMain, "lblUser", "&User", {16, 50, 22, 13});
    edtUser = new QLineEdit(pnlMain);
    edtUser->setObjectName("edtUser");
    edtUser->setGeometry(72, 50, 347, 21);
    lblPassword = label(pnlMain, "lblPassword", "&Passwort", {16, 85, 44, 13});
    edtPassword = new QLineEdit(pnlMain);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setGeometry(72, 85, 347, 21);
    // Typed passwords are masked: nobody looking at the screen may read them.
    edtPassword->setEchoMode(QLineEdit::Password);
    lblUser->setBuddy(edtUser);
    lblPassword->setBuddy(edtPassword);

    gpbBar = new QProgressBar(pnlMain);
    gpbBar->setObjectName("gpbBar");
    gpbBar->setGeometry(72, 124, 347, BarHeight);
    gpbBar->setRange(0, BarSteps);
    gpbBar->setTextVisible(false);
    ShowBarPosition();

    auto* splitter = new QFrame(this);
    splitter->setFrameShape(QFrame::Panel);
    splitter->setFrameShadow(QFrame::Raised);
    pnlSplitter = splitter;
    pnlSplitter->setObjectName("pnlSplitter");
    pnlSplitter->setGeometry(0, 170, ClientWidth, 5);

    lblFailure = label(this, "lblFailure", "Information", {16, 184, 56, 13});

    mlFailure = new QPlainTextEdit(this);
    mlFailure->setObjectName("mlFailure");
    mlFailure->setGeometry(16, 208, 439, 156);
    mlFailure->setReadOnly(true);
    mlFailure->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    mlFailure->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mlFailure->setCursorWidth(3);
    QPalette pane = mlFailure->palette();
    pane.setColor(QPalette::Base, ScrollBarColour);
    mlFailure->setPalette(pane);

    pbConvert = new QPushButton("&Start", this);
    pbConvert->setObjectName("pbConvert");
    pbConvert->setGeometry(380, 374, 75, 25);
    // Return starts the run from either field and on the button itself.
    pbConvert->setDefault(true);
    pbConvert->setAutoDefault(true);
    connect(pbConvert, &QPushButton::clicked, this, [this] { StartRun(StartHandler); });
    connect(edtUser, &QLineEdit::returnPressed, this, [this] { StartRun(StartHandler); });
    connect(edtPassword, &QLineEdit::returnPressed, this, [this] { StartRun(StartHandler); });

    pbCancel = new QPushButton("&Abbrechen", this);
    pbCancel->setObjectName("pbCancel");
    pbCancel->setGeometry(299, 374, 75, 25);
    pbCancel->setEnabled(false);
    connect(pbCancel, &QPushButton::clicked, this, [this] { CancelRun(); });

    // The check changes nothing; it runs on the worker like a run and can be cancelled alike.
    pbCheck = new QPushButton(QString::fromUtf8("P&rüfen"), this);
    pbCheck->setObjectName("pbCheck");
    pbCheck->setGeometry(218, 374, 75, 25);
    pbCheck->setAutoDefault(false);
    connect(pbCheck, &QPushButton::clicked, this, [this] { StartRun(CheckHandler); });

    setTabOrder(edtUser, edtPassword);
    setTabOrder(edtPassword, gpbBar);
    setTabOrder(gpbBar, mlFailure);
    setTabOrder(mlFailure, pbCheck);
    setTabOrder(pbCheck, pbCancel);
    setTabOrder(pbCancel, pbConvert);
    setMinimumSize(MinimumWidth, MinimumHeight);

    // pnlMain and pnlSplitter are aligned to the top: they follow the width alone.
    Anchor(pnlMain, true, true, true, false);
    Anchor(pnlSplitter, true, true, true, false);
    Anchor(edtUser, true, true, true, false);
    Anchor(edtPassword, true, true, true, false);
    Anchor(gpbBar, true, true, true, true);
    Anchor(mlFailure, true, true, true, true);
    Anchor(pbConvert, false, false, true, true);
    Anchor(pbCancel, false, false, true, true);
    Anchor(pbCheck, false, false, true, true);
}

TfrmRiveZuruzid::~TfrmRiveZuruzid() {
    // Not the usual way (a close waits for the run; the job ends its window before anything the
    // run uses): the run is cancelled and waited for. No event is handled meanwhile, so no
    // other run can start; the seam calls the worker still makes are not answered.
    FCloseWhenDone = false;
    if (FRun.Running() && CancelHandler) CancelHandler();
    FRun.Close();
}

void TfrmRiveZuruzid::Queue(std::function<void()> Call) { FRun.Queue(std::move(Call)); }

template <class T> T TfrmRiveZuruzid::Await(const std::function<T()>& Call) const {
    // Queued behind every call the worker made before, so the answer sees their effect.
    return FRun.Await<T>(Call);
}

void TfrmRiveZuruzid::StartRun(const std::function<void()>& Handler) {
    if (!Handler) return;
    FRun.Start({[this] {
                    FCloseWhenDone = false;
                    // From here on a cancel belongs to this run, even before the worker runs.
                    if (RunStartingHandler) RunStartingHandler();
                    ShowRunning(true);
                },
                Handler, [this](std::exception_ptr Escaped) { RunEnded(Escaped); }});
}

void TfrmRiveZuruzid::CancelRun() {
    if (!FRun.Running() || !CancelHandler) return;
    pbCancel->setEnabled(false);
    CancelHandler();
}

void TfrmRiveZuruzid::RunEnded(std::exception_ptr Escaped) {
    ShowRunning(false);
    if (FCloseWhenDone) {
        FCloseWhenDone = false;
        QTimer::singleShot(0, this, [this] { close(); });
    }
    // An error that escaped the run reaches the application's error dialog from here.
    if (Escaped) std::rethrow_exception(Escaped);
}

void TfrmRiveZuruzid::ShowRunning(bool Running) {
    pbConvert->setEnabled(!Running);
    pbCheck->setEnabled(!Running);
    pbCancel->setEnabled(Running);
    edtUser->setReadOnly(Running);
    edtPassword->setReadOnly(Running);
}

bool TfrmRiveZuruzid::Ask(const QString& Text) {
    return Question(Text);
}

// The question box in the program's language, whatever the toolkit's translation says.
bool TfrmRiveZuruzid::AskWithBox(const QString& Text) {
    QMessageBox box(QMessageBox::Question, windowTitle(), Text, QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(QString::fromUtf8("&Ja"));
    box.button(QMessageBox::No)->setText(QString::fromUtf8("&Nein"));
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void TfrmRiveZuruzid::closeEvent(QCloseEvent* Event) {
    if (!FRun.Running()) {
        QWidget::closeEvent(Event);
        return;
    }
    // The window closes only after the worker: the run's connection and files are its own.
    Event->ignore();
    if (FCloseWhenDone) return;
    if (!Ask(QString::fromUtf8(CloseQuestionText))) return;
    if (!FRun.Running()) {
        // The run ended while the question was open.
        QTimer::singleShot(0, this, [this] { close(); });
        return;
    }
    FCloseWhenDone = true;
    CancelRun();
}

void TfrmRiveZuruzid::Anchor(QWidget* Widget, bool Left, bool Top, bool Right, bool Bottom) {
    const QWidget* parent = Widget->parentWidget();
    const QSize parentSize = parent == this ? QSize(ClientWidth, ClientHeight) : parent->size();
    Anchors[Widget] = {Widget->geometry(), parentSize, Left, Top, Right, Bottom};
}

void TfrmRiveZuruzid::ApplyAnchors(QWidget* Parent) {
    for (const auto& [widget, anchors] : Anchors) {
        if (widget->parentWidget() != Parent) continue;
        const int dw = Parent->width() - anchors.ParentDesigned.width();
        const int dh = Parent->height() - anchors.ParentDesigned.height();
        QRect r = anchors.Designed;
        if (anchors.Left && anchors.Right)
            r.setWidth(std::max(0, r.width() + dw));
        else if (anchors.Right)
            r.moveLeft(r.left() + dw);
        if (anchors.Top && anchors.Bottom)
            r.setHeight(std::max(0, r.height() + dh));
        else if (anchors.Bottom)
            r.moveTop(r.top() + dh);
        widget->setGeometry(r);
    }
}

void TfrmRiveZuruzid::resizeEvent(QResizeEvent* Event) {
    QWidget::resizeEvent(Event);
    ApplyAnchors(this);
    ApplyAnchors(pnlMain);
}

void TfrmRiveZuruzid::AddLine(const std::string& Line) {
    Queue([this, text = QString::fromStdString(Line)] {
        FPaneLines << text;
        QTextCursor end(mlFailure->document());
        end.movePosition(QTextCursor::End);
        if (FPaneLines.size() > 1) end.insertBlock();
        end.insertText(text);
        mlFailure->setTextCursor(end);
        mlFailure->ensureCursorVisible();
    });
}

void TfrmRiveZuruzid::ReplaceLastLine(const std::string& Line) {
    Queue([this, text = QString::fromStdString(Line)] {
        if (FPaneLines.isEmpty()) FPaneLines << QString();
        FPaneLines.last() = text;
        QTextCursor last(mlFailure->document());
        last.movePosition(QTextCursor::End);
        last.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        last.insertText(text);
        mlFailure->setTextCursor(last);
        mlFailure->ensureCursorVisible();
    });
}

void TfrmRiveZuruzid::ClearPane() {
    Queue([this] {
        FPaneLines.clear();
        mlFailure->clear();
    });
}

void TfrmRiveZuruzid::ShowBarPosition() { gpbBar->setValue(FBar.Step(BarSteps)); }

void TfrmRiveZuruzid::SetBarPosition(double Position) {
    Queue([this, Position] {
        FBar.SetPosition(Position);
        ShowBarPosition();
    });
}

double TfrmRiveZuruzid::BarPosition() const {
    return Await<double>([this] { return FBar.Position(); });
}

void TfrmRiveZuruzid::SetBarMaximum(double Maximum) {
    Queue([this, Maximum] {
        FBar.SetMaximum(Maximum);
        ShowBarPosition();
    });
}

double TfrmRiveZuruzid::BarMaximum() const {
    return Await<double>([this] { return FBar.Maximum(); });
}

void TfrmRiveZuruzid::RepaintBar() {
    Queue([this] { gpbBar->repaint(); });
}

void TfrmRiveZuruzid::RepaintWindow() {
    Queue([this] { repaint(); });
}

void TfrmRiveZuruzid::ShowErrorBox(const std::string& Text) {
    // The run waits until the operator has closed the box.
    Await<bool>([this, text = QString::fromStdString(Text)] {
        if (ErrorBox) {
            ErrorBox(text);
            return true;
        }
        QMessageBox box(QMessageBox::Critical, QString::fromUtf8(ErrorDialogText::Caption), text, QMessageBox::Ok, this);
        box.exec();
        return true;
    });
}

std::string TfrmRiveZuruzid::UserText() const {
    return Await<std::string>([this] { return edtUser->text().toStdString(); });
}

void TfrmRiveZuruzid::SetUserText(const std::string& Text) {
    Queue([this, text = QString::fromStdString(Text)] { edtUser->setText(text); });
}

std::string TfrmRiveZuruzid::PasswordText() const {
    return Await<std::string>([this] { return edtPassword->text().toStdString(); });
}

void TfrmRiveZuruzid::SetPasswordText(const std::string& Text) {
    Queue([this, text = QString::fromStdString(Text)] { edtPassword->setText(text); });
}

IBoosterWindow::TCursorId TfrmRiveZuruzid::CurrentCursor() const {
    return Await<TCursorId>([] {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        return cursor ? static_cast<TCursorId>(cursor->shape()) : NoCursor;
    });
}

void TfrmRiveZuruzid::ShowWaitCursor() {
    // The pointer with the hourglass: the window still takes "Abbrechen" during the run.
    Queue([] { QGuiApplication::setOverrideCursor(Qt::BusyCursor); });
}

void TfrmRiveZuruzid::RestoreCursor(TCursorId Saved) {
    Queue([Saved] {
        while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
        if (Saved != NoCursor) QGuiApplication::setOverrideCursor(static_cast<Qt::CursorShape>(Saved));
    });
}

void TfrmRiveZuruzid::BindStart(std::function<void()> Handler) { StartHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindCheck(std::function<void()> Handler) { CheckHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindCancel(std::function<void()> Handler) { CancelHandler = std::move(Handler); }

void TfrmRiveZuruzid::BindRunStarting(std::function<void()> Handler) {
    RunStartingHandler = std::move(Handler);
}

void TfrmRiveZuruzid::ShowAndRun() {
    show();
    QApplication::exec();
}
