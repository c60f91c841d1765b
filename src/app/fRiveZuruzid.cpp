// The booster window's layout, anchors and the window seam on Qt widgets.
#include "app/fRiveZuruzid.h"

#include <QApplication>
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

#include <algorithm>
#include <cmath>

namespace {
constexpr int ClientWidth = 469;
constexpr int ClientHeight = 408;
constexpr int BarHeight = 21;
constexpr int BarSteps = 1000;  // the shown bar's resolution of the floating-point position

// The scroll-bar colour of the standard desktop scheme, the pane's background.
const QColor ScrollBarColour(200, 200, 200);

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

TfrmRiveZuruzid::TfrmRiveZuruzid(QWidget* Parent) : QWidget(Parent) {
    setObjectName("frmRiveZuruzid");
    setWindowTitle(QString::fromUtf8("Mok's Booster"));
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    setFont(tahoma);
    setAutoFillBackground(true);
    resize(ClientWidth, ClientHeight);

    pnlMain = new QFrame(this);
    pnlMain->setObjectName("pnlMain");
    pnlMain->setGeometry(0, 0, ClientWidth, 170);

    lblMaster = label(pnlMain, "lblMaster", "SA-Account (leerlassen für Default)", {16, 24, 170, 13});
    lblUser = label(pnlMain, "lblUser", "User", {16, 50, 22, 13});
    edtUser = new QLineEdit(pnlMain);
    edtUser->setObjectName("edtUser");
    edtUser->setGeometry(72, 50, 347, 21);
    lblPassword = label(pnlMain, "lblPassword", "Passwort", {16, 85, 44, 13});
    edtPassword = new QLineEdit(pnlMain);
    edtPassword->setObjectName("edtPassword");
    edtPassword->setGeometry(72, 85, 347, 21);
    // Typed passwords are masked: nobody looking at the screen may read them.
    edtPassword->setEchoMode(QLineEdit::Password);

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

    pbConvert = new QPushButton("Start", this);
    pbConvert->setObjectName("pbConvert");
    pbConvert->setGeometry(380, 374, 75, 25);
    connect(pbConvert, &QPushButton::clicked, this, [this] {
        if (StartHandler) StartHandler();
    });

    setTabOrder(edtUser, edtPassword);
    setTabOrder(edtPassword, gpbBar);
    setTabOrder(gpbBar, mlFailure);
    setTabOrder(mlFailure, pbConvert);

    // pnlMain and pnlSplitter are aligned to the top: they follow the width alone.
    Anchor(pnlMain, true, true, true, false);
    Anchor(pnlSplitter, true, true, true, false);
    Anchor(edtUser, true, true, true, false);
    Anchor(edtPassword, true, true, true, false);
    Anchor(gpbBar, true, true, true, true);
    Anchor(mlFailure, true, true, true, true);
    Anchor(pbConvert, false, false, true, true);
}

TfrmRiveZuruzid::~TfrmRiveZuruzid() = default;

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
    const QString text = QString::fromStdString(Line);
    FPaneLines << text;
    QTextCursor end(mlFailure->document());
    end.movePosition(QTextCursor::End);
    if (FPaneLines.size() > 1) end.insertBlock();
    end.insertText(text);
    mlFailure->setTextCursor(end);
    mlFailure->ensureCursorVisible();
}

void TfrmRiveZuruzid::ClearPane() {
    FPaneLines.clear();
    mlFailure->clear();
}

void TfrmRiveZuruzid::ShowBarPosition() {
    const double share = FMaximum > 0 ? FPosition / FMaximum : 0.0;
    gpbBar->setValue(static_cast<int>(std::lround(share * BarSteps)));
}

void TfrmRiveZuruzid::SetBarPosition(double Position) {
    FPosition = std::clamp(Position, 0.0, std::max(0.0, FMaximum));
    ShowBarPosition();
}

void TfrmRiveZuruzid::SetBarMaximum(double Maximum) {
    FMaximum = std::max(0.0, Maximum);
    SetBarPosition(FPosition);
}

void TfrmRiveZuruzid::RepaintBar() { gpbBar->repaint(); }

void TfrmRiveZuruzid::RepaintWindow() { repaint(); }

void TfrmRiveZuruzid::ShowErrorBox(const std::string& Text) {
    const QString text = QString::fromStdString(Text);
    if (ErrorBox) {
        ErrorBox(text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QString::fromUtf8("Fehler"), text, QMessageBox::Ok, this);
    box.exec();
}

std::string TfrmRiveZuruzid::UserText() const { return edtUser->text().toStdString(); }

void TfrmRiveZuruzid::SetUserText(const std::string& Text) { edtUser->setText(QString::fromStdString(Text)); }

std::string TfrmRiveZuruzid::PasswordText() const { return edtPassword->text().toStdString(); }

void TfrmRiveZuruzid::SetPasswordText(const std::string& Text) {
    edtPassword->setText(QString::fromStdString(Text));
}

IBoosterWindow::TCursorId TfrmRiveZuruzid::CurrentCursor() const {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return cursor ? static_cast<TCursorId>(cursor->shape()) : NoCursor;
}

void TfrmRiveZuruzid::ShowWaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }

void TfrmRiveZuruzid::RestoreCursor(TCursorId Saved) {
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
    if (Saved != NoCursor) QGuiApplication::setOverrideCursor(static_cast<Qt::CursorShape>(Saved));
}

void TfrmRiveZuruzid::BindStart(std::function<void()> Handler) { StartHandler = std::move(Handler); }

void TfrmRiveZuruzid::ShowAndRun() {
    show();
    QApplication::exec();
}
