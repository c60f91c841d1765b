// The booster window: layout, texts, tab order and anchors, the bar and the pane, Start
// presses that run the whole job against the scripted driver, and runs against the stand-in
// that the window follows, cancels and closes while they go on.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#include "ServerProcess.h"
#include "window/qt/fRiveZuruzid.h"
#include "job/Leftover.h"
#include "job/uExport.h"
#include "job/uRiveZuruzid.h"
#include "window/WindowSeam.h"
#include "ScriptedDriver.h"
#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

namespace {
// The text as shown: an ampersand only marks the access key.
QString textOf(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().remove('&');
    if (auto* button = qobject_cast<QPushButton*>(widget)) return button->text().remove('&');
    return {};
}

// The texts of a report or error file, each line's time stamp ("yyyy-mm-dd hh:nn:ss: ") and
// CR LF taken off.
std::vector<std::string> LogTexts(const std::string& Path) {
    QFile file(QString::fromStdString(Path));
    std::vector<std::string> texts;
    if (!file.open(QIODevice::ReadOnly)) return texts;
    for (QByteArray line : file.readAll().split('\n')) {
        if (line.isEmpty()) continue;
        if (line.endsWith('\r')) line.chop(1);
        texts.push_back(line.mid(21).toStdString());
    }
    return texts;
}

// A run of the job in its window: the settings as command-line items in a temporary program
// folder, Operator called once the event loop runs; the files as the run left them.
struct TWindowRun {
    std::vector<std::string> Items;
    std::shared_ptr<IDataDriver> Driver;  // null: ODBC
    std::function<void(TfrmRiveZuruzid&)> Operator;
    // The window is closed after the operator, unless the operator ends the event loop itself.
    bool CloseAfterOperator = true;
    QStringList Boxes;
    qint64 JobEndTook = -1;  // milliseconds from the event loop's end to the job's
    std::vector<std::string> Report;
    std::vector<std::string> Error;
    double Position = -1;
    double Maximum = -1;

    void Run() {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string root = folder.path().toStdString();
        Platform::SetProgramPathForTest(root + "/rivezuruzid");
        Platform::SetRegistryFileForTest(root + "/registry.reg");
        std::vector<std::string> items{"/ReportFile=" + root + "/run.rep"};
        items.insert(items.end(), Items.begin(), Items.end());
        std::string commandLine = root + "/rivezuruzid";
        for (const auto& item : items) commandLine += " " + item;
        Platform::SetCommandLineForTest(commandLine, items);

        TfrmRiveZuruzid* window = nullptr;
        InstallWindowFactory([&] {
            auto created = std::make_unique<TfrmRiveZuruzid>();
            created->ErrorBox = [this](const QString& text) { Boxes << text; };
            window = created.get();
            return created;
        });
        QTimer::singleShot(0, [&] {
            Operator(*window);
            if (!CloseAfterOperator) return;
            // An operator that failed half-way leaves a run behind: it is cancelled, not asked about.
            if (!window->Question) window->Question = [](const QString&) { return true; };
            window->close();
        });
        QElapsedTimer jobEnd;
        {
            TRiveZuruzid job;
            if (Driver) job.Driver = Driver;
            job.Run();
            jobEnd.start();
            Position = window->BarPosition();
            Maximum = window->BarMaximum();
        }
        JobEndTook = jobEnd.elapsed();
        InstallWindowFactory({});
        ProgramSwitchModuleFinalize();
        Platform::ResetCommandLineForTest();
        Platform::SetRegistryFileForTest("");
        Platform::SetProgramPathForTest("");
        Report = LogTexts(root + "/run.rep");
        Error = LogTexts(root + "/run.err");
    }
};

bool contains(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The stand-in with a seeded moks and the login sa:pw; Extra holds further options.
std::unique_ptr<booster::test::TestServer> standIn(std::vector<std::string> Extra) {
    std::vector<std::string> args{"--login", "sa:pw", "--moks-rows", "2000"};
    args.insert(args.end(), Extra.begin(), Extra.end());
    return std::make_unique<booster::test::TestServer>(args);
}

std::vector<std::string> standInItems(const booster::test::TestServer& server) {
    return {"/[DATA].Server=127.0.0.1," + std::to_string(server.port()), "/User=sa", "/Password=pw"};
}

const char* const CopyText = "insert into tblprotokollsummenwt_1";
constexpr int RunEndsWithin = 60000;  // milliseconds; a held batch is held for far longer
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
    void keyboardAndMinimumSize();
    void windowStaysAliveDuringABatch();
    void closingDuringARunAsksAndCancels();
    void closeQuestionAnswersInGerman();
    void cancellingAWaitingLogin();
    void loginFailureBoxNamesEachCause();
    void checkListsTheFindingsAndChangesNothing();
    void cancelRightAfterStart();
    void eventLoopEndingDuringARun();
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
    QTest::newRow("pbCancel") << "pbCancel" << "frmRiveZuruzid" << QRect(299, 374, 75, 25) << "Abbrechen";
    QTest::newRow("pbCheck") << "pbCheck" << "frmRiveZuruzid" << QRect(218, 374, 75, 25) << "Prüfen";
}

void TWindowTest::layout() {
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);

    TfrmRiveZuruzid window;
    QCOMPARE(window.windowTitle(), QString("Mok's Booster"));
    QCOMPARE(window.size(), QSize(469, 408));
    QVERIFY(window.minimumWidth() <= 469 && window.minimumHeight() <= 408);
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
    const QList<QWidget*> expected{window.edtUser, window.edtPassword, window.mlFailure, window.pbCheck,
                                   window.pbCancel, window.pbConvert};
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
    QTest::newRow("pbCancel keeps beside it") << "pbCancel" << QRect(399, 434, 75, 25);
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
    QTest::newRow("run maximum 9, nine steps") << 9.0 << 9.0 << 9.0 << 1000;
    QTest::newRow("a retried login proof stays full") << 9.0 << 10.0 << 9.0 << 1000;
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
    // The copy's progress renews the last line in place, the lines above it untouched.
    window.AddLine("Kopie: 1 von 4 Zeilen (25 %)");
    window.ReplaceLastLine("Kopie: 3 von 4 Zeilen (75 %)");
    const QStringList renewed = lines + QStringList{"Kopie: 3 von 4 Zeilen (75 %)"};
    QCOMPARE(window.PaneLines(), renewed);
    QCOMPARE(window.mlFailure->toPlainText().split('\n'), renewed);
    window.ClearPane();
    window.ReplaceLastLine("Kopie läuft seit 3 s");
    QCOMPARE(window.PaneLines(), QStringList{"Kopie läuft seit 3 s"});
    QCOMPARE(window.mlFailure->toPlainText(), QString("Kopie läuft seit 3 s"));
    window.ClearPane();
    QVERIFY(window.PaneLines().isEmpty());
    QVERIFY(window.mlFailure->toPlainText().isEmpty());
}

void TWindowTest::startPresses_data() {
    QTest::addColumn<bool>("connects");
    QTest::addColumn<QString>("lastLine");
    QTest::addColumn<int>("boxes");
    QTest::addColumn<double>("maximum");

    QTest::newRow("successful run") << true << QString::fromUtf8("Änderung von moks erfolgreich durchgeführt.")
                                    << 0 << double(RunBarMaximum);
    QTest::newRow("no login works")
        << false << "Fehler: Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!" << 1 << 100.0;
}

// Two runs one after the other, each started by Start and followed to its end.
void TWindowTest::startPresses() {
    QFETCH(bool, connects);
    QFETCH(QString, lastLine);
    QFETCH(int, boxes);
    QFETCH(double, maximum);

    auto driver = std::make_shared<TScriptedDriver>();
    driver->ReturnRows("sysfiles", TResultSet{{"filename"}, {{"/var/opt/mssql/data/moks.mdf"}}});
    driver->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
    driver->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
    driver->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});
    if (!connects) driver->RefuseUnmatched({"Login failed."});

    QStringList firstPane, secondPane;
    bool passwordMasked = false;
    bool cursorRestored = true;
    TWindowRun run;
    run.Items = {"/[DATA].Server=srv", "/User=someone", "/Password=secret"};
    run.Driver = driver;
    run.Operator = [&](TfrmRiveZuruzid& window) {
        passwordMasked = window.edtPassword->text() == "secret" && window.edtPassword->displayText() != "secret";
        for (QStringList* pane : {&firstPane, &secondPane}) {
            window.pbConvert->click();
            QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), RunEndsWithin);
            *pane = window.PaneLines();
            cursorRestored = cursorRestored && QGuiApplication::overrideCursor() == nullptr;
            QVERIFY(window.pbConvert->isEnabled() && !window.pbCancel->isEnabled());
        }
    };
    run.Run();

    QVERIFY(passwordMasked);
    QVERIFY(!firstPane.isEmpty());
    QCOMPARE(firstPane.constLast(), lastLine);
    // A second press starts afresh; only the time the table was held may differ.
    const auto heldTimeMasked = [](QStringList pane) {
        pane.replaceInStrings(QRegularExpression("^(Die Tabelle TBLPROTOKOLLSUMMENWT war ).* s "), "\\1… s ");
        return pane;
    };
    QCOMPARE(heldTimeMasked(secondPane), heldTimeMasked(firstPane));
    QCOMPARE(run.Boxes.size(), 2 * boxes);
    QCOMPARE(run.Maximum, maximum);
    QCOMPARE(run.Position, maximum);
    QVERIFY(cursorRestored);
}

void TWindowTest::keyboardAndMinimumSize() {
    TfrmRiveZuruzid window;
    int starts = 0;
    window.BindStart([&] { ++starts; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Return in either field starts a run.
    for (QLineEdit* field : {window.edtUser, window.edtPassword}) {
        const int before = starts;
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!window.Running());
        QCOMPARE(starts, before + 1);
    }
    // Each access key is taken once.
    QStringList keys;
    for (QWidget* widget : {static_cast<QWidget*>(window.lblUser), static_cast<QWidget*>(window.lblPassword),
                            static_cast<QWidget*>(window.pbConvert), static_cast<QWidget*>(window.pbCancel)}) {
        const QString text = qobject_cast<QLabel*>(widget) ? qobject_cast<QLabel*>(widget)->text()
                                                            : qobject_cast<QPushButton*>(widget)->text();
        const int amp = text.indexOf('&');
        QVERIFY2(amp >= 0, qPrintable(text));
        keys << text.mid(amp + 1, 1).toLower();
    }
    keys.removeDuplicates();
    QCOMPARE(keys.size(), 4);
    QCOMPARE(window.lblUser->buddy(), window.edtUser);
    QCOMPARE(window.lblPassword->buddy(), window.edtPassword);
    // At the smallest size nothing overlaps.
    window.resize(1, 1);
    QCOMPARE(window.size(), QSize(TfrmRiveZuruzid::MinimumWidth, TfrmRiveZuruzid::MinimumHeight));
    const QList<QWidget*> parts{window.pnlMain, window.pnlSplitter, window.lblFailure, window.mlFailure,
                                window.pbCancel, window.pbConvert};
    for (int i = 0; i < parts.size(); ++i) {
        QVERIFY(window.rect().contains(parts[i]->geometry()));
        for (int j = i + 1; j < parts.size(); ++j)
            QVERIFY2(!parts[i]->geometry().intersects(parts[j]->geometry()),
                     qPrintable(parts[i]->objectName() + " / " + parts[j]->objectName()));
    }
    for (QWidget* inPanel : QList<QWidget*>{window.lblMaster, window.lblUser, window.edtUser, window.lblPassword,
                                            window.edtPassword, window.gpbBar})
        QVERIFY2(window.pnlMain->rect().contains(inPanel->geometry()), qPrintable(inPanel->objectName()));
}

// The copy is held by the stand-in: the window keeps answering, shows the batch that runs,
// refuses a second start, and "Abbrechen" ends the run with moks whole.
void TWindowTest::windowStaysAliveDuringABatch() {
    auto server = standIn({"--slow", std::string(CopyText) + "=120"});
    qint64 longestGap = -1;
    QString lastWhileHeld;
    bool startRefused = false;
    bool fieldsReadOnly = false;
    QStringList pane;
    TWindowRun run;
    run.Items = standInItems(*server);
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.pbConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.PaneLines().size() > 2 &&
                                     window.PaneLines().at(window.PaneLines().size() - 2).contains(CopyText),
                                 RunEndsWithin);
        lastWhileHeld = window.PaneLines().at(window.PaneLines().size() - 2);
        // A timer of 20 ms keeps firing on time while the batch runs.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        QTimer ticks;
        QObject::connect(&ticks, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticks.start(20);
        QTest::qWait(1000);
        ticks.stop();
        // One run at a time: neither a click nor Return starts another. (The copy's progress
        // line, the last, renews itself meanwhile.)
        const QStringList before = window.PaneLines();
        window.pbConvert->click();
        QTest::keyClick(window.edtPassword, Qt::Key_Return);
        QTest::qWait(200);
        const auto withoutProgress = [](QStringList pane) {
            pane.removeIf([](const QString& line) { return line.startsWith("Kopie"); });
            return pane;
        };
        startRefused = !window.pbConvert->isEnabled() && window.pbCancel->isEnabled() && window.Running() &&
                       withoutProgress(window.PaneLines()) == withoutProgress(before);
        fieldsReadOnly = window.edtUser->isReadOnly() && window.edtPassword->isReadOnly();
        window.pbCancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), 10000);
        pane = window.PaneLines();
    };
    run.Run();

    QVERIFY2(longestGap >= 0 && longestGap < 500, qPrintable(QString::number(longestGap)));
    QVERIFY(lastWhileHeld.contains(CopyText));
    QVERIFY(startRefused);
    QVERIFY(fieldsReadOnly);
    // The pane and the files name the batch that the cancel ended.
    const std::string cancelledCopy = std::string(CancelledStepText) + RestructureBatches("")[4];
    // moks_1 stays: the last line says what makes the run repeatable.
    QVERIFY(pane.size() >= 3);
    QCOMPARE(pane.at(pane.size() - 3), QString(CancelledText));
    QCOMPARE(pane.at(pane.size() - 2), QString::fromStdString(cancelledCopy));
    QCOMPARE(pane.constLast(), QString::fromUtf8(LeftoverAdvice));
    QVERIFY(run.Boxes.isEmpty());
    QCOMPARE(run.Position, run.Maximum);
    QVERIFY(contains(run.Report, CancelledText));
    QVERIFY(contains(run.Error, CancelledText));
    QVERIFY(contains(run.Error, cancelledCopy));
    QVERIFY(!contains(run.Error, ChangeFailedText));
    // What the attention left: the copy undone, the old table whole and still a table.
    const auto rows = server->query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT");
    QVERIFY2(rows.ok, rows.errorText().c_str());
    QCOMPARE(rows.rows().at(0).at(0).value_or(""), std::string("2000"));
    QCOMPARE(server->query("select count(*) from moks.sys.synonyms").rows().at(0).at(0).value_or(""),
             std::string("0"));
    QCOMPARE(server->query("select count(*) from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1").rows().at(0).at(0).value_or(""),
             std::string("0"));
}

void TWindowTest::closingDuringARunAsksAndCancels() {
    auto server = standIn({"--slow", "CREATE TABLE=120"});
    QString asked;
    bool openAfterQuestion = false;
    TWindowRun run;
    run.Items = standInItems(*server);
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.Question = [&](const QString& text) {
            asked = text;
            return true;
        };
        window.pbConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.PaneLines().size() > 2 &&
                                     window.PaneLines().at(window.PaneLines().size() - 2).startsWith("CREATE TABLE"),
                                 RunEndsWithin);
        window.close();
        openAfterQuestion = window.isVisible();
        // The window closes by itself once the run has ended.
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), 10000);
        QVERIFY(!window.Running());
    };
    run.Run();

    QCOMPARE(asked, QString::fromUtf8("Der Lauf ist noch nicht beendet. Abbrechen?"));
    QVERIFY(openAfterQuestion);
    QVERIFY(contains(run.Report, CancelledText));
    QVERIFY(contains(run.Error, CancelledText));
    QVERIFY(run.Boxes.isEmpty());
    // The batches before the cancelled one stay done; the table was never made.
    QCOMPARE(server->query("select count(*) from sys.databases where name = 'moks_1'").rows().at(0).at(0).value_or(""),
             std::string("1"));
    QCOMPARE(server->query("select count(*) from moks_1.sys.tables").rows().at(0).at(0).value_or(""),
             std::string("0"));
}

// The question box's buttons speak the program's language, and "Nein" is the default.
void TWindowTest::closeQuestionAnswersInGerman() {
    TfrmRiveZuruzid window;
    QStringList buttons;
    QString defaultButton;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        if (box->defaultButton()) defaultButton = box->defaultButton()->text();
        box->button(QMessageBox::Yes)->click();
    });
    QVERIFY(window.Question(QString::fromUtf8("Der Lauf ist noch nicht beendet. Abbrechen?")));
    buttons.sort();
    QCOMPARE(buttons, (QStringList{"&Ja", "&Nein"}));
    QCOMPARE(defaultButton, QString("&Nein"));
}

// A server that never answers the login: "Abbrechen" ends the attempt at once, and the cascade
// tries no further login.
void TWindowTest::cancellingAWaitingLogin() {
    booster::test::TestServer server({"--mute-login"});
    QStringList pane;
    qint64 cancelTook = -1;
    TWindowRun run;
    run.Items = {"/[DATA].Server=127.0.0.1," + std::to_string(server.port()), "/User=sa", "/Password=pw"};
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.pbConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.PaneLines().contains("Versuche zu verbinden:"), 10000);
        QTest::qWait(300);
        QElapsedTimer clock;
        clock.start();
        window.pbCancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), 10000);
        cancelTook = clock.elapsed();
        pane = window.PaneLines();
    };
    run.Run();

    QVERIFY2(cancelTook >= 0 && cancelTook < 5000, qPrintable(QString::number(cancelTook)));
    QCOMPARE(pane.count("Versuche zu verbinden:"), 1);
    QCOMPARE(pane.constLast(), QString(CancelledText));
    QVERIFY(run.Boxes.isEmpty());
    QCOMPARE(run.Error, std::vector<std::string>{CancelledText});
}

void TWindowTest::loginFailureBoxNamesEachCause() {
    auto server = standIn({});
    TWindowRun run;
    run.Items = {"/[DATA].Server=127.0.0.1," + std::to_string(server->port()), "/User=someone",
                 "/Password=wrong", "/AdminPassword=also-wrong"};
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.pbConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), RunEndsWithin);
    };
    run.Run();

    QCOMPARE(run.Boxes.size(), 1);
    const QStringList lines = run.Boxes.constFirst().split("\r\n");
    QCOMPARE(lines.constFirst(), QString(ConnectFailedText));
    // One line per failed attempt, each with its own cause, as the error file has them.
    QCOMPARE(lines.size() - 1, static_cast<int>(run.Error.size()));
    for (int i = 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i).toStdString(), run.Error.at(static_cast<size_t>(i - 1)));
    QVERIFY(lines.contains("Login failed for user 'someone'."));
    QVERIFY(lines.contains("Login failed for user 'sa'."));
}

QTEST_MAIN(TWindowTest)
#include "tst_window.moc"

// "Prüfen" runs the read-only check on the worker: the findings and the verdict stand in the pane
// and the report file, and the server is as it was.
void TWindowTest::checkListsTheFindingsAndChangesNothing() {
    for (const bool duplicates : {false, true}) {
        auto server = duplicates ? standIn({"--moks-shape", "duplicates"}) : standIn({});
        QStringList pane;
        bool buttonsLocked = false;
        TWindowRun run;
        run.Items = standInItems(*server);
        run.Operator = [&](TfrmRiveZuruzid& window) {
            window.pbCheck->click();
            buttonsLocked = !window.pbConvert->isEnabled() && !window.pbCheck->isEnabled();
            QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), RunEndsWithin);
            pane = window.PaneLines();
        };
        run.Run();

        QVERIFY(buttonsLocked);
        QVERIFY(run.Boxes.isEmpty());
        const QString verdict = pane.isEmpty() ? QString() : pane.constLast();
        QVERIFY2(verdict.startsWith(duplicates ? "HINDERNIS: " : "OK: "), qPrintable(pane.join('\n')));
        QVERIFY(contains(run.Report, verdict.toStdString()));
        QCOMPARE(pane.filter("HINDERNIS: ").isEmpty(), !duplicates);
        QCOMPARE(server->query("select count(*) from sys.databases where name = 'moks_1'").rows().at(0).at(0).value_or(""),
                 std::string("0"));
        QCOMPARE(server->query("select count(*) from moks.sys.synonyms").rows().at(0).at(0).value_or(""),
                 std::string("0"));
    }
}

// "Abbrechen" at once after Start, before the worker has begun: the run is cancelled all the same
// and sends no batch.
void TWindowTest::cancelRightAfterStart() {
    auto driver = std::make_shared<TScriptedDriver>();
    driver->ReturnRows("sysfiles", TResultSet{{"filename"}, {{"/var/opt/mssql/data/moks.mdf"}}});
    driver->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
    driver->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
    driver->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});
    QStringList pane;
    TWindowRun run;
    run.Items = {"/[DATA].Server=srv"};
    run.Driver = driver;
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.pbConvert->click();
        QVERIFY(window.pbCancel->isEnabled());
        window.pbCancel->click();
        QTRY_VERIFY_WITH_TIMEOUT(!window.Running(), RunEndsWithin);
        pane = window.PaneLines();
    };
    run.Run();

    QVERIFY(!pane.isEmpty());
    QCOMPARE(pane.constLast(), QString(CancelledText));
    QVERIFY(!pane.contains(QString::fromUtf8("Änderung von moks erfolgreich durchgeführt.")));
    for (const std::string& batch : RestructureBatches("/var/opt/mssql/data/"))
        QVERIFY2(!contains(driver->Statements(), batch), batch.c_str());
    QVERIFY(run.Boxes.isEmpty());
    QCOMPARE(run.Error, std::vector<std::string>{CancelledText});
}

// The event loop ends while a batch runs (a session's end makes the application quit): the job
// ends its window first, which cancels the run and waits for it while everything the run uses
// is alive; the run's cancel reaches the files before the finish line.
void TWindowTest::eventLoopEndingDuringARun() {
    auto server = standIn({"--slow", std::string(CopyText) + "=120"});
    TWindowRun run;
    run.Items = standInItems(*server);
    run.CloseAfterOperator = false;
    run.Operator = [&](TfrmRiveZuruzid& window) {
        window.pbConvert->click();
        QTRY_VERIFY_WITH_TIMEOUT(window.PaneLines().size() > 2 &&
                                     window.PaneLines().at(window.PaneLines().size() - 2).contains(CopyText),
                                 RunEndsWithin);
        // As a session's end does: the loop ends without asking the window.
        QCoreApplication::exit(0);
    };
    run.Run();

    QVERIFY2(run.JobEndTook >= 0 && run.JobEndTook < 10000, qPrintable(QString::number(run.JobEndTook)));
    const std::string cancelledCopy = std::string(CancelledStepText) + RestructureBatches("")[4];
    QCOMPARE(run.Error, (std::vector<std::string>{CancelledText, cancelledCopy, LeftoverAdvice}));
    QVERIFY(run.Report.size() >= 4);
    QCOMPARE(run.Report.at(run.Report.size() - 4), std::string(CancelledText));
    QCOMPARE(run.Report.back().substr(run.Report.back().size() - 7), std::string("beendet"));
    const auto rows = server->query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT");
    QVERIFY2(rows.ok, rows.errorText().c_str());
    QCOMPARE(rows.rows().at(0).at(0).value_or(""), std::string("2000"));
}
