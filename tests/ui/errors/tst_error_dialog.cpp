// The error dialog and its controller: layout, levels and details, saving, EAbort, and the
// way from a failing click through the application object to the dialog.
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

#include "window/qt/cController.h"
#include "window/qt/cError.h"
#include "window/qt/fError.h"
#include "errors/uError.h"

namespace {

struct TDialogState {
    QStringList Memo;
    QString Level;
    bool PreviousEnabled = false;
    bool NextEnabled = false;
    bool DetailsEnabled = false;
    bool DetailsTicked = false;
    bool ScrollBar = false;
    QPoint Position;
    bool CursorReset = false;
    bool Visible = false;
};

TDialogState stateOf(TfrmException& dialog) {
    TDialogState state;
    const QString text = dialog.mlError->toPlainText();
    state.Memo = text.isEmpty() ? QStringList{} : text.split('\n');
    state.Level = dialog.lblLevelNumber->text();
    state.PreviousEnabled = dialog.pbPrevious->isEnabled();
    state.NextEnabled = dialog.pbNext->isEnabled();
    state.DetailsEnabled = dialog.cbDetails->isEnabled();
    state.DetailsTicked = dialog.cbDetails->isChecked();
    state.ScrollBar = dialog.mlError->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOn;
    state.Position = dialog.pos();
    state.CursorReset = QGuiApplication::overrideCursor() == nullptr;
    state.Visible = dialog.isVisible();
    return state;
}

// Shows Failure through the controller; While runs inside the modal display, then the
// dialog is closed (if While left it open). Returns whether the dialog was shown.
bool activated = false;
bool showModal(TfrmException& dialog, const std::exception& failure, const std::function<void()>& While) {
    bool shown = false;
    activated = false;
    // A timer of this scope: when nothing is shown it never fires after we return.
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &dialog, [&] {
        shown = dialog.isVisible();
        // The platform activates the shown dialog a moment later; that runs Activate.
        if (shown) activated = QTest::qWaitForWindowActive(&dialog);
        While();
        if (dialog.isVisible()) dialog.reject();
    });
    timer.start(0);
    dialog.Controller->HandleException(nullptr, failure);
    return shown;
}

EError errorWith(const QStringList& lines, const std::string& message,
                 const QStringList& details = {}, int detailLine = -1) {
    EError error(message);
    for (const QString& line : lines) error.AddLine(line.toStdString());
    if (detailLine >= 0) {
        std::vector<std::string> list;
        for (const QString& entry : details) list.push_back(entry.toStdString());
        error.Lines[static_cast<size_t>(detailLine)].Details = list;
    }
    return error;
}

QStringList debugTexts;
void captureDebug(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtDebugMsg && QString(context.category) == "booster.controller") debugTexts << text;
}

}  // namespace

class TErrorDialogTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void tabOrder();
    void debugTextsAndCatcher();
    void levels_data();
    void levels();
    void closingKeys_data();
    void closingKeys();
    void abortIsSilent();
    void temporaryErrorGoesAfterClose();
    void secondFailureWhileOpen();
    void fileFilter();
    void savedRecord_data();
    void savedRecord();
    void saveToUnwritableFileRaises();
    void dateTimeText_data();
    void dateTimeText();
    void failingClickReachesDialog();

private:
    std::unique_ptr<TfrmException> dialog;
    int beeps = 0;
};

void TErrorDialogTest::init() {
    dialog = std::make_unique<TfrmException>();
    beeps = 0;
    dialog->Controller->Beep = [this] { ++beeps; };
}

void TErrorDialogTest::cleanup() {
    dialog.reset();
    QVERIFY(!ApplicationExceptionEvent());
    while (QGuiApplication::overrideCursor()) QGuiApplication::restoreOverrideCursor();
}

void TErrorDialogTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("lblLevelNumber") << "lblLevelNumber" << QRect(296, 82, 21, 13) << "0";
    QTest::newRow("lblLevelText") << "lblLevelText" << QRect(248, 82, 34, 13) << "Ebene:";
    QTest::newRow("img") << "img" << QRect(8, 8, 32, 32) << "";
    QTest::newRow("pbPrevious") << "pbPrevious" << QRect(9, 103, 100, 25) << "&Vorheriger";
    QTest::newRow("pbNext") << "pbNext" << QRect(113, 103, 100, 25) << "&Nächster";
    QTest::newRow("pbClose") << "pbClose" << QRect(217, 103, 100, 25) << "&Schließen";
    QTest::newRow("cbDetails") << "cbDetails" << QRect(9, 82, 97, 17) << "Details anzeigen";
    QTest::newRow("pbSave") << "pbSave" << QRect(9, 135, 100, 25) << "S&peichern";
    QTest::newRow("mlError") << "mlError" << QRect(56, 8, 257, 65) << "";
}

void TErrorDialogTest::layout() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    QCOMPARE(dialog->objectName(), QString("frmException"));
    QCOMPARE(dialog->windowTitle(), QString("Fehler"));
    QCOMPARE(dialog->size(), QSize(328, 164));
    QCOMPARE(dialog->pos(), QPoint(365, 112));
    QCOMPARE(dialog->lblLevelText->font().pixelSize(), 11);
    QCOMPARE(dialog->font().pixelSize(), 9);

    auto* widget = dialog->findChild<QWidget*>(name);
    QVERIFY(widget);
    if (name == "lblLevelText") {
        QCOMPARE(widget->pos(), geometry.topLeft());
        QVERIFY(widget->width() >= std::max(geometry.width(), widget->sizeHint().width()));
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QString shown;
    if (auto* label = qobject_cast<QLabel*>(widget)) shown = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) shown = button->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) {
        shown = memo->toPlainText();
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->focusPolicy(), Qt::NoFocus);
    }
    QCOMPARE(shown, text);
    if (name == "img") QVERIFY(!dialog->img->pixmap().isNull());
    if (name == "cbDetails") QVERIFY(!dialog->cbDetails->isChecked());
    if (name == "pbClose") QVERIFY(dialog->pbClose->isDefault());
}

void TErrorDialogTest::tabOrder() {
    QList<QWidget*> order;
    QWidget* widget = dialog->pbPrevious;
    do {
        if (widget->focusPolicy() & Qt::TabFocus) order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != dialog->pbPrevious);
    const QList<QWidget*> expected{dialog->pbPrevious, dialog->pbNext, dialog->pbClose, dialog->cbDetails,
                                   dialog->pbSave};
    QCOMPARE(order, expected);
}

void TErrorDialogTest::debugTextsAndCatcher() {
    dialog.reset();
    debugTexts.clear();
    QLoggingCategory::setFilterRules("booster.controller.debug=true");
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    dialog = std::make_unique<TfrmException>();
    const QStringList beforeLoop = debugTexts;
    QVERIFY(dialog->Controller->Catcher != nullptr);
    QCOMPARE(dialog->Controller->Catcher->parent(), dialog.get());
    QCOMPARE(dialog->Controller->Catcher->size(), QSize(0, 0));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);
    QLoggingCategory::setFilterRules("booster.controller.debug=false");

    QCOMPARE(beforeLoop, (QStringList{"frmExceptionBase Controller erzeugt enter", "frmExceptionBase Controller Created",
                                      "frmExceptionBase Controller erzeugt exit"}));
    QCOMPARE(debugTexts, beforeLoop + QStringList{"frmExceptionBase Controller Form initialized"});
    QVERIFY(dialog->Controller->Created);
    QCOMPARE(dialog->Controller->Catcher, nullptr);
    for (QObject* child : dialog->children()) QVERIFY(!dynamic_cast<TMessageCatcher*>(child));
}

void TErrorDialogTest::levels_data() {
    QTest::addColumn<int>("shape");  // 0: runtime_error, 1: EError with lines, 2: EError without
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("memo");
    QTest::addColumn<QString>("level");
    QTest::addColumn<bool>("previous");
    QTest::addColumn<bool>("next");
    QTest::addColumn<bool>("details");
    QTest::addColumn<bool>("ticked");
    QTest::addColumn<bool>("scrollBar");

    // The EError of shape 1 has the lines "inner" (details "engine 1", "engine 2") and
    // "middle", and its own message.
    QTest::newRow("other failure: type and message, one level")
        << 0 << "kaputt" << QStringList{} << QStringList{"std::runtime_error:", "kaputt"} << "1" << false
        << false << false << false << false;
    QTest::newRow("two lines open on level 3")
        << 1 << "top" << QStringList{} << QStringList{"top"} << "3" << true << false << false << false << false;
    QTest::newRow("one step back") << 1 << "top" << QStringList{"previous"} << QStringList{"middle"} << "2"
                                   << true << true << false << false << false;
    QTest::newRow("two steps back reach the innermost cause")
        << 1 << "top" << QStringList{"previous", "previous"} << QStringList{"inner"} << "1" << false << true
        << true << false << false;
    QTest::newRow("details shown")
        << 1 << "top" << QStringList{"previous", "previous", "details"}
        << QStringList{"inner", "Details:", "engine 1", "engine 2"} << "1" << false << true << true << true
        << false;
    QTest::newRow("details hidden again")
        << 1 << "top" << QStringList{"previous", "previous", "details", "details"} << QStringList{"inner"}
        << "1" << false << true << true << false << false;
    QTest::newRow("level without details keeps the tick, disabled")
        << 1 << "top" << QStringList{"previous", "previous", "details", "next"} << QStringList{"middle"} << "2"
        << true << true << false << true << false;
    QTest::newRow("activation returns to the top level")
        << 1 << "top" << QStringList{"previous", "previous", "activate"} << QStringList{"top"} << "3" << true
        << false << false << false << false;
    QTest::newRow("five lines: no scroll bar") << 2 << "1\r\n2\r\n3\r\n4\r\n5" << QStringList{}
                                               << QStringList{"1", "2", "3", "4", "5"} << "1" << false << false
                                               << false << false << false;
    QTest::newRow("six lines: scroll bar") << 2 << "1\r\n2\r\n3\r\n4\r\n5\r\n6" << QStringList{}
                                           << QStringList{"1", "2", "3", "4", "5", "6"} << "1" << false << false
                                           << false << false << true;
}

void TErrorDialogTest::levels() {
    QFETCH(int, shape);
    QFETCH(QString, message);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, memo);
    QFETCH(QString, level);
    QFETCH(bool, previous);
    QFETCH(bool, next);
    QFETCH(bool, details);
    QFETCH(bool, ticked);
    QFETCH(bool, scrollBar);

    std::unique_ptr<std::exception> failure;
    if (shape == 0) failure = std::make_unique<std::runtime_error>(message.toStdString());
    if (shape == 1)
        failure = std::make_unique<EError>(
            errorWith({"inner", "middle"}, message.toStdString(), {"engine 1", "engine 2"}, 0));
    if (shape == 2) failure = std::make_unique<EError>(message.toStdString());

    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    TDialogState state;
    const bool shown = showModal(*dialog, *failure, [&] {
        for (const QString& action : actions) {
            if (action == "previous") dialog->pbPrevious->click();
            if (action == "next") dialog->pbNext->click();
            if (action == "details") dialog->cbDetails->click();
            if (action == "activate") {
                QEvent activation(QEvent::WindowActivate);
                QCoreApplication::sendEvent(dialog.get(), &activation);
            }
        }
        state = stateOf(*dialog);
    });

    QVERIFY(shown);
    QVERIFY(activated);
    QCOMPARE(beeps, 1);
    QCOMPARE(state.Memo, memo);
    QCOMPARE(state.Level, level);
    QCOMPARE(state.PreviousEnabled, previous);
    QCOMPARE(state.NextEnabled, next);
    QCOMPARE(state.DetailsEnabled, details);
    QCOMPARE(state.DetailsTicked, ticked);
    QCOMPARE(state.ScrollBar, scrollBar);
    QVERIFY(state.CursorReset);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QSize size = dialog->frameGeometry().size();
    QCOMPARE(state.Position, QPoint((screen.width() - size.width()) / 2, (screen.height() - size.height()) / 2));
    QVERIFY(!dialog->isVisible());
}

void TErrorDialogTest::closingKeys_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void TErrorDialogTest::closingKeys() {
    QFETCH(int, key);
    bool closedByKey = false;
    dialog->Controller->OnException = nullptr;
    showModal(*dialog, EError("x"), [&] {
        QTest::keyClick(dialog.get(), Qt::Key(key));
        closedByKey = !dialog->isVisible();
    });
    QVERIFY(closedByKey);
}

void TErrorDialogTest::abortIsSilent() {
    int events = 0;
    dialog->Controller->OnException = [&](QObject*, const std::exception&) { ++events; };
    const bool shown = showModal(*dialog, EAbort(), [] {});
    QVERIFY(!shown);
    QCOMPARE(beeps, 0);
    QCOMPARE(events, 1);  // OnException hears of it first
}

void TErrorDialogTest::temporaryErrorGoesAfterClose() {
    showModal(*dialog, std::logic_error("first"), [] {});
    TDialogState second;
    showModal(*dialog, errorWith({"a"}, "b"), [&] { second = stateOf(*dialog); });
    QCOMPARE(second.Memo, QStringList{"b"});
    QCOMPARE(second.Level, QString("2"));
    QCOMPARE(beeps, 2);
}

// A second failure while the dialog is open cannot be shown; the dialog goes on with its own
// error (the second is gone by then: AddressSanitizer catches any use of it).
void TErrorDialogTest::secondFailureWhileOpen() {
    bool raised = false;
    TDialogState afterBack;
    showModal(*dialog, errorWith({"first a", "first b"}, "first top"), [&] {
        try {
            dialog->Controller->HandleException(nullptr, errorWith({"second a", "second b", "second c"}, "second top"));
        } catch (const std::exception&) {
            raised = true;
        }
        dialog->pbPrevious->click();
        dialog->pbPrevious->click();
        afterBack = stateOf(*dialog);
    });
    QVERIFY(raised);
    QCOMPARE(afterBack.Memo, QStringList{"first a"});
    QCOMPARE(afterBack.Level, QString("1"));
    QVERIFY(!afterBack.PreviousEnabled);
    QVERIFY(afterBack.NextEnabled);
}

void TErrorDialogTest::fileFilter() {
    QCOMPARE(LogFileDialogFilter(), QString("Logdateien (*.LOG *.log)"));
}

void TErrorDialogTest::savedRecord_data() {
    QTest::addColumn<int>("shape");  // 0: no lines, 1: one line, 2: line with details and line
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QByteArray>("body");  // the record after "\r\n<stamp>:\r\n"

    // Every line ends with CR LF, each separator on a line of its own.
    QTest::newRow("no lines") << 0 << false << QByteArray("---\r\ntop\r\n");
    QTest::newRow("one line without details") << 1 << false << QByteArray("---\r\nline 0\r\n---\r\ntop\r\n");
    QTest::newRow("details between lines")
        << 2 << false
        << QByteArray("---\r\nÄnderung\r\n  Details:\r\n  e1\r\n  e2\r\n---\r\nline 1\r\n---\r\ntop\r\n");
    QTest::newRow("cancelled") << 1 << true << QByteArray();
}

void TErrorDialogTest::savedRecord() {
    QFETCH(int, shape);
    QFETCH(bool, cancel);
    QFETCH(QByteArray, body);

    EError error("top");
    if (shape == 1) error = errorWith({"line 0"}, "top");
    if (shape == 2) error = errorWith({"Änderung", "line 1"}, "top", {"e1", "e2"}, 0);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("errors.log");
    const QDateTime moment(QDate(2024, 3, 5), QTime(14, 7, 9));
    TErrorController& controller = *dialog->Controller;
    controller.Error = &error;
    controller.Now = [&] { return moment; };
    controller.ChooseFile = [&]() -> std::optional<QString> {
        if (cancel) return std::nullopt;
        return path;
    };
    controller.SaveToFile();
    controller.SaveToFile();

    if (cancel) {
        QVERIFY(!QFile::exists(path));
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray record =
        "\r\n" + QByteArray::fromStdString(DateTimeText(moment, QLocale::system())) + ":\r\n" + body;
    QCOMPARE(file.readAll(), record + record);
}

void TErrorDialogTest::saveToUnwritableFileRaises() {
    QTemporaryDir folder;
    EError error("top");
    dialog->Controller->Error = &error;
    dialog->Controller->ChooseFile = [&]() -> std::optional<QString> { return folder.filePath("no/such/x.log"); };
    QVERIFY_THROWS_EXCEPTION(Exception, dialog->Controller->SaveToFile());
}

void TErrorDialogTest::dateTimeText_data() {
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("expected");
    QTest::newRow("afternoon") << QTime(14, 7, 9) << "05.03.2024 14:07:09";
    QTest::newRow("a second after midnight") << QTime(0, 0, 1) << "05.03.2024 00:00:01";
    QTest::newRow("midnight leaves the time out") << QTime(0, 0) << "05.03.2024";
}

void TErrorDialogTest::dateTimeText() {
    QFETCH(QTime, time);
    QFETCH(QString, expected);
    const QLocale german(QLocale::German, QLocale::Germany);
    QCOMPARE(QString::fromStdString(DateTimeText(QDateTime(QDate(2024, 3, 5), time), german)), expected);
}

void TErrorDialogTest::failingClickReachesDialog() {
    QWidget window;
    auto* button = new QPushButton("Los", &window);
    button->setGeometry(0, 0, 80, 25);
    QObject::connect(button, &QPushButton::clicked, [] {
        RaiseApplicationError(nullptr, "Transaction in Progress");
    });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    TDialogState state;
    bool shown = false;
    QTimer::singleShot(0, dialog.get(), [&] {
        shown = dialog->isVisible();
        if (shown) QVERIFY(QTest::qWaitForWindowActive(dialog.get()));
        state = stateOf(*dialog);
        dialog->reject();
    });
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(shown);
    QCOMPARE(state.Memo, QStringList{"Transaction in Progress"});
    QCOMPARE(state.Level, QString("1"));
    QCOMPARE(beeps, 1);
}

int main(int argc, char** argv) {
    TApplication application(argc, argv);
    TErrorDialogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_error_dialog.moc"
