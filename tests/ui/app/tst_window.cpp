// The booster window: layout, texts, tab order and anchors, the bar and the pane, and Start
// presses that run the whole job against the scripted driver.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "app/fRiveZuruzid.h"
#include "app/uExport.h"
#include "app/uRiveZuruzid.h"
#include "app/uWindowSeam.h"
#include "data/ScriptedDriver.h"
#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

namespace {
QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text();
    return {};
}
}  // namespace

class TWindowTest : public QObject {
    Q_OBJECT
private slots:
    void layout_data();
    void layout();
    void tabOrder();
    void anchors_data();
    void anchors();
    void bar_data();
    void bar();
    void pane();
    void startPresses_data();
    void startPresses();
};

void TWindowTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");

    QTest::newRow("pnlMain") << "pnlMain" << "frmRiveZuruzid" << QRect(0, 0, 469, 170) << "";
    QTest::newRow("lblMaster") << "lblMaster" << "pnlMain" << QRect(16, 24, 170, 13)
                               << "SA-Account (leerlassen für Default)";
    QTest::newRow("lblUser") << "lblUser" << "pnlMain" << QRect(16, 50, 22, 13) << "User";
    QTest::newRow("edtUser") << "edtUser" << "pnlMain" << QRect(72, 50, 347, 21) << "";
    QTest::newRow("lblPassword") << "lblPassword" << "pnlMain" << QRect(16, 85, 44, 13) << "Passwort";
    QTest::newRow("edtPassword") << "edtPassword" << "pnlMain" << QRect(72, 85, 347, 21) << "";
    QTest::newRow("gpbBar") << "gpbBar" << "pnlMain" << QRect(72, 124, 347, 21) << "";
    QTest::newRow("pnlSplitter") << "pnlSplitter" << "frmRiveZuruzid" << QRect(0, 170, 469, 5) << "";
    QTest::newRow("lblFailure") << "lblFailure" << "frmRiveZuruzid" << QRect(16, 184, 56, 13) << "Information";
    QTest::newRow("mlFailure") << "mlFailure" << "frmRiveZuruzid" << QRect(16, 208, 439, 156) << "";
    QTest::newRow("pbConvert") << "pbConvert" << "frmRiveZuruzid" << QRect(380, 374, 75, 25) << "Start";
}

void TWindowTest::layout() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    TfrmRiveZuruzid window;
    QCOMPARE(window.windowTitle(), QString("Mok's Booster"));
    QCOMPARE(window.size(), QSize(469, 408));
    QCOMPARE(window.font().pixelSize(), 11);
    auto* widget = window.findChild<QWidget*>(name);
    QVERIFY(widget);
    QCOMPARE(widget->parentWidget()->objectName(), parent);
    if (qobject_cast<QLabel*>(widget)) {
        // A label keeps its place and grows to its text where the font is wider.
        QCOMPARE(widget->pos(), geometry.topLeft());
        QCOMPARE(widget->height(), geometry.height());
        QVERIFY(widget->width() >= geometry.width());
        QVERIFY(widget->width() >= widget->sizeHint().width());
    } else {
        QCOMPARE(widget->geometry(), geometry);
    }
    QCOMPARE(textOf(widget), text);

    // The password is masked; the pane is read-only with a vertical scroll bar and a wide caret.
    QCOMPARE(window.edtPassword->echoMode(), QLineEdit::Password);
    QCOMPARE(window.edtUser->echoMode(), QLineEdit::Normal);
    QVERIFY(window.mlFailure->isReadOnly());
    QCOMPARE(window.mlFailure->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QCOMPARE(window.mlFailure->cursorWidth(), 3);
}

void TWindowTest::tabOrder() {
    TfrmRiveZuruzid window;
    QList<QWidget*> order;
    QWidget* widget = window.edtUser;
    do {
        if (widget->focusPolicy() & Qt::TabFocus) order << widget;
        widget = widget->nextInFocusChain();
    } while (widget != window.edtUser);
    const QList<QWidget*> expected{window.edtUser, window.edtPassword, window.mlFailure, window.pbConvert};
    QCOMPARE(order, expected);
}

void TWindowTest::anchors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");  // in a window 100 pixels wider and 60 higher

    QTest::newRow("pnlMain follows the width") << "pnlMain" << QRect(0, 0, 569, 170);
    QTest::newRow("pnlSplitter follows the width") << "pnlSplitter" << QRect(0, 170, 569, 5);
    QTest::newRow("edtUser stretches") << "edtUser" << QRect(72, 50, 447, 21);
    QTest::newRow("edtPassword stretches") << "edtPassword" << QRect(72, 85, 447, 21);
    QTest::newRow("gpbBar stretches within its panel") << "gpbBar" << QRect(72, 124, 447, 21);
    QTest::newRow("labels stay") << "lblFailure" << QRect(16, 184, 56, 13);
    QTest::newRow("mlFailure grows both ways") << "mlFailure" << QRect(16, 208, 539, 216);
    QTest::newRow("pbConvert keeps to the corner") << "pbConvert" << QRect(480, 434, 75, 25);
}

void TWindowTest::anchors() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    TfrmRiveZuruzid window;
    window.show();
    window.resize(569, 468);
    QWidget* widget = window.findChild<QWidget*>(name);
    if (name.startsWith("lbl"))
        QCOMPARE(widget->pos(), geometry.topLeft());
    else
        QCOMPARE(widget->geometry(), geometry);
    window.resize(469, 408);
    QCOMPARE(window.mlFailure->geometry(), QRect(16, 208, 439, 156));
}

void TWindowTest::bar_data() {
    QTest::addColumn<double>("maximum");  // 0: the default
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("shown");
    QTest::addColumn<int>("value");  // of 1000

    QTest::newRow("default maximum 100") << 0.0 << 50.0 << 50.0 << 500;
    QTest::newRow("above the maximum shows the maximum") << 0.0 << 250.0 << 100.0 << 1000;
    QTest::newRow("below zero shows zero") << 0.0 << -1.0 << 0.0 << 0;
    QTest::newRow("fractions kept") << 3.0 << 1.5 << 1.5 << 500;
    QTest::newRow("run maximum 3, nine steps") << 3.0 << 9.0 << 3.0 << 1000;
}

void TWindowTest::bar() {
    QFETCH(double, maximum);
    QFETCH(double, position);
    QFETCH(double, shown);
    QFETCH(int, value);
    TfrmRiveZuruzid window;
    QCOMPARE(window.BarMaximum(), 100.0);
    if (maximum > 0) window.SetBarMaximum(maximum);
    window.SetBarPosition(position);
    QCOMPARE(window.BarPosition(), shown);
    QCOMPARE(window.gpbBar->value(), value);
}

void TWindowTest::pane() {
    TfrmRiveZuruzid window;
    for (const char* line : {"", "Verbunden", "", "Fehler: x"}) window.AddLine(line);
    const QStringList lines{"", "Verbunden", "", "Fehler: x"};
    QCOMPARE(window.PaneLines(), lines);
    QCOMPARE(window.mlFailure->toPlainText().split('\n'), lines);
    window.ClearPane();
    QVERIFY(window.PaneLines().isEmpty());
    QVERIFY(window.mlFailure->toPlainText().isEmpty());
}

void TWindowTest::startPresses_data() {
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<double>("maximum");

    QTest::newRow("successful run") << true << QString::fromUtf8("Änderung von moks erfolgreich durchgeführt.")
                                    << QStringList{} << 3.0;
    QTest::newRow("no login works")
        << false << "Fehler: Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!"
        << QStringList{"Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!"} << 100.0;
}

void TWindowTest::startPresses() {
    QFETCH(bool, connects);
    QFETCH(QString, lastLine);
    QFETCH(QStringList, boxes);
    QFETCH(double, maximum);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const std::string root = folder.path().toStdString();
    Platform::SetProgramPathForTest(root + "/rivezuruzid");
    Platform::SetRegistryFileForTest(root + "/registry.reg");
    const std::vector<std::string> items{"/ReportFile=" + root + "/run.rep", "/[DATA].Server=srv",
                                         "/User=someone", "/Password=secret"};
    std::string commandLine = root + "/rivezuruzid";
    for (const auto& item : items) commandLine += " " + item;
    Platform::SetCommandLineForTest(commandLine, items);

    auto driver = std::make_shared<TScriptedDriver>();
    driver->ReturnRows("sysfiles", TResultSet{{"filename"}, {{"/var/opt/mssql/data/moks.mdf"}}});
    if (!connects) driver->RefuseUnmatched({"Login failed."});

    TfrmRiveZuruzid* window = nullptr;
    QStringList recorded;
    InstallWindowFactory([&] {
        auto created = std::make_unique<TfrmRiveZuruzid>();
        created->ErrorBox = [&](const QString& text) { recorded << text; };
        window = created.get();
        return created;
    });

    QStringList firstPane, secondPane;
    bool passwordMasked = false;
    bool cursorRestored = true;
    QTimer::singleShot(0, [&] {
        passwordMasked = window->edtPassword->text() == "secret" &&
                         window->edtPassword->displayText() != "secret";
        window->pbConvert->click();
        firstPane = window->PaneLines();
        cursorRestored = cursorRestored && QGuiApplication::overrideCursor() == nullptr;
        window->pbConvert->click();
        secondPane = window->PaneLines();
        cursorRestored = cursorRestored && QGuiApplication::overrideCursor() == nullptr;
        window->close();
    });
    double position = -1, barMaximum = -1;
    {
        TRiveZuruzid job;
        job.Driver = driver;
        job.Run();
        position = window->BarPosition();
        barMaximum = window->BarMaximum();
    }
    InstallWindowFactory({});
    ProgramSwitchModuleFinalize();
    Platform::ResetCommandLineForTest();
    Platform::SetRegistryFileForTest("");
    Platform::SetProgramPathForTest("");

    QVERIFY(passwordMasked);
    QVERIFY(!firstPane.isEmpty());
    QCOMPARE(firstPane.constLast(), lastLine);
    QCOMPARE(secondPane, firstPane);  // a second press starts afresh
    QCOMPARE(recorded, boxes + boxes);
    QCOMPARE(barMaximum, maximum);
    QCOMPARE(position, maximum);
    QVERIFY(cursorRestored);
}

QTEST_MAIN(TWindowTest)
#include "tst_window.moc"
