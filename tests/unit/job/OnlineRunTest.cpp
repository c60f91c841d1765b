// The online run (/Online+) against a scripted server: the order of its statements, the chunks
// and their retry, the removal of the trigger and the change tables on every failure and cancel
// from the change tables on, the refusal of a key that is not unique, and the run without the
// switch left as it was.
#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RecordingWindow.h"
#include "ScriptedDriver.h"
#include "job/Leftover.h"
#include "job/OnlineRun.h"
#include "job/Script.h"
#include "job/uRiveZuruzid.h"
#include "convert/uCryptDecrypt.h"

namespace {

const std::string MoksFolderPath = "/var/opt/mssql/data/";

// Around the scripted driver: a statement containing Contains fails Times times with the server
// error Number, or calls Hook and then fails as a cancelled statement does.
class TFaultDriver : public IDataDriver {
public:
    explicit TFaultDriver(std::shared_ptr<TScriptedDriver> inner) : Inner(std::move(inner)) {}

    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString, int timeout) override {
        return std::make_unique<TConnection>(*this, Inner->Connect(connectionString, timeout));
    }
    std::string ProviderName() const override { return Inner->ProviderName(); }

    std::string Contains;
    int Times = 0;
    long Number = 0;
    std::function<void()> Hook;

private:
    class TConnection : public IDriverConnection {
    public:
        TConnection(TFaultDriver& driver, std::unique_ptr<IDriverConnection> inner)
            : Driver(driver), Inner(std::move(inner)) {}
        void Execute(const std::string& sql, int timeout) override {
            Fault(sql);
            Inner->Execute(sql, timeout);
        }
        TResultSet Query(const std::string& sql, int timeout) override {
            Fault(sql);
            return Inner->Query(sql, timeout);
        }
        bool InTransaction() const override { return Inner->InTransaction(); }
        void BeginTransaction() override { Inner->BeginTransaction(); }
        void CommitTransaction() override { Inner->CommitTransaction(); }
        void RollbackTransaction() override { Inner->RollbackTransaction(); }

    private:
        void Fault(const std::string& sql) {
            if (Driver.Contains.empty() || sql.find(Driver.Contains) == std::string::npos) return;
            if (Driver.Hook) {
                Driver.Hook();
                throw EDatabaseError(std::vector<TDiagnostic>{{StatementCancelledText, "HY008", 0}});
            }
            if (Driver.Times <= 0) return;
            --Driver.Times;
            throw EDatabaseError(std::vector<TDiagnostic>{{"fault " + std::to_string(Driver.Number), "40001", Driver.Number}});
        }
        TFaultDriver& Driver;
        std::unique_ptr<IDriverConnection> Inner;
    };
    std::shared_ptr<TScriptedDriver> Inner;
};

// The job with a window that records the pane, and every line it writes to both files.
class TJob : public TRiveZuruzid {
public:
    explicit TJob(std::shared_ptr<IDataDriver> driver) {
        Driver = std::move(driver);
        Form = &Window;
        Server = "srv";
        AdminPassword = DefaultAdminPassword;
        CryptKey = DefaultCryptKey;
    }
    void WriteMessage(const std::string& Text, bool AlsoError) override {
        (AlsoError ? Errors : Report).push_back(Text);
    }
    TRecordingWindow Window;
    std::vector<std::string> Report;
    std::vector<std::string> Errors;
};

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

int count(const std::vector<std::string>& texts, const std::string& part) {
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& text) { return text.find(part) != std::string::npos; }));
}

// The statements after the question for the collation, in order.
std::vector<std::string> afterCollation(const std::vector<std::string>& sent) {
    const auto question = std::find(sent.begin(), sent.end(), KeyCollationQuery);
    return question == sent.end() ? std::vector<std::string>() : std::vector<std::string>(question + 1, sent.end());
}

class OnlineRun : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Server = std::make_shared<TScriptedDriver>();
    }

    // A table with SUMMEID 1 to 9000: three chunks.
    void ScriptServer() {
        Server->ReturnRows("sysfiles", TResultSet{{"filename"}, {{MoksFolderPath + "moks.mdf"}}});
        Server->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
        Server->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
        Server->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});
        Server->ReturnRows("having count(*) > 1", TResultSet{{"SUMMEID", "NAEHRWERTCD", "N"}, {}});
        Server->ReturnRows("as Low", TResultSet{{"Low", "High", "N"}, {{"1", "9000", "9000"}}});
        Server->ReturnRows(">= 1 order", TResultSet{{"Bound"}, {{"4000"}}});
        Server->ReturnRows(">= 4001 order", TResultSet{{"Bound"}, {{"8000"}}});
        Server->ReturnRows(">= 8001 order", TResultSet{{"Bound"}, {{"9000"}}});
        Server->ReturnRows("as [Left]", TResultSet{{"Left"}, {{"0"}}});
        Server->ReturnRows("@@TRANCOUNT", TResultSet{{"Trancount"}, {{"0"}}});
    }

    std::unique_ptr<TJob> Run(const std::vector<std::string>& items = {"/Online+"},
                              std::shared_ptr<IDataDriver> driver = nullptr) {
        CommandLine(items);
        ScriptServer();
        auto job = std::make_unique<TJob>(driver ? driver : Server);
        job->BeginRun();
        job->Execute();
        EXPECT_EQ(Server->OpenConnections(), 0);
        return job;
    }

    static std::vector<std::string> ExpectedOnline() {
        // The search for a pair twice, range by range (here the scripted bounds answer alike).
        std::vector<std::string> statements{OnlineRangeQuery()};
        for (const auto& range : {std::pair<long long, long long>{1, 4000}, {4001, 8000}, {8001, 9000}}) {
            statements.push_back(OnlineBoundQuery(range.first, OnlineDuplicateRows));
            statements.push_back(DuplicateKeyQuery(Moks1Collation, range.first, range.second));
        }
        for (const std::string& batch : OnlineSetupBatches(MoksFolderPath, DefaultCopyLockTimeout, {},
                                                           DefaultSwitchLockTimeout, Moks1Collation))
            statements.push_back(batch);
        statements.push_back(OnlineRangeQuery());
        const long long bounds[][2] = {{1, 4000}, {4001, 8000}, {8001, 9000}};
        for (const auto& chunk : bounds) {
            statements.push_back(OnlineBoundQuery(chunk[0]));
            statements.push_back(OnlineChunkBatch(DefaultCopyLockTimeout, chunk[0], chunk[1]));
        }
        statements.push_back(OnlineApplyBatch(DefaultCopyLockTimeout));
        statements.push_back(OnlineSwitchOverBatch(DefaultSwitchLockTimeout));
        return statements;
    }

    std::shared_ptr<TScriptedDriver> Server;
};

// The run in its order: moks_1 with its key and both indexes while empty, the change tables,
// the trigger, the chunks, the captured keys, the switch-over; nothing removed after success.
TEST_F(OnlineRun, SendsItsStatementsInOrder) {
    const auto job = Run();
    EXPECT_EQ(afterCollation(Server->Statements()), ExpectedOnline());
    EXPECT_FALSE(job->RunFailed);
    EXPECT_TRUE(job->Errors.empty());
    // The first chunk stands in the pane, the later ones do not.
    const std::vector<std::string>& pane = job->Window.Pane;
    EXPECT_TRUE(contains(pane, OnlineChunkBatch(DefaultCopyLockTimeout, 1, 4000)));
    EXPECT_FALSE(contains(pane, OnlineChunkBatch(DefaultCopyLockTimeout, 4001, 8000)));
    EXPECT_TRUE(contains(pane, OnlineSwitchOverBatch(DefaultSwitchLockTimeout)));
    EXPECT_EQ(pane.back(), SucceededText);
    EXPECT_EQ(job->Window.BarMaximum(), OnlineRunSteps);
    // The chunks fill the copy's steps of the bar and renew one line with the rows copied; the
    // run ends with what held the table.
    EXPECT_TRUE(std::any_of(pane.begin(), pane.end(), [](const std::string& line) {
        return line.rfind("Kopie: 9.000 von 9.000 Zeilen (100 %)", 0) == 0;
    }))
        << ::testing::PrintToString(pane);
    EXPECT_EQ(pane[pane.size() - 2].rfind("Die Tabelle TBLPROTOKOLLSUMMENWT war für die Anwendung nur bei der "
                                          "Umschaltung gesperrt (", 0),
              0u)
        << pane[pane.size() - 2];
    EXPECT_EQ(job->HeldLine, pane[pane.size() - 2]);
}

// Without the switch, or with anything but +, the run is the one it always was.
TEST_F(OnlineRun, WithoutTheSwitchTheRunIsUnchanged) {
    for (const char* item : {"", "/Online-", "/Online=ja"}) {
        SCOPED_TRACE(item);
        Server = std::make_shared<TScriptedDriver>();
        const auto job = Run(std::string(item).empty() ? std::vector<std::string>{} : std::vector<std::string>{item});
        EXPECT_EQ(afterCollation(Server->Statements()), RestructureBatches(MoksFolderPath));
        EXPECT_FALSE(job->RunFailed);
    }
}

// The switch also comes from the settings file; the command line's /Online- wins over it.
TEST_F(OnlineRun, TheSwitchComesFromTheSettingsToo) {
    {
        std::ofstream ini(ProgramFile + ".ini");
        ini << "[PARAMETERS]\nOnline=+\n";
    }
    struct TCase {
        std::vector<std::string> Items;
        bool Online;
    };
    for (const TCase& c : {TCase{{}, true}, TCase{{"/Online-"}, false}}) {
        SCOPED_TRACE(c.Items.empty() ? "settings" : c.Items.front());
        Server = std::make_shared<TScriptedDriver>();
        const auto job = Run(c.Items);
        EXPECT_EQ(afterCollation(Server->Statements()), c.Online ? ExpectedOnline() : RestructureBatches(MoksFolderPath));
        ProgramSwitchModuleFinalize();
    }
}

// A table whose key holds a pair twice is refused before anything changes.
TEST_F(OnlineRun, ADuplicateKeyIsRefusedBeforeAnythingChanges) {
    Server->ReturnRows("having count(*) > 1", TResultSet{{"SUMMEID", "NAEHRWERTCD", "N"}, {{"7", "K1", "2"}}});
    const auto job = Run();
    const std::vector<std::string> sent = afterCollation(Server->Statements());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), DuplicateKeyQuery(Moks1Collation, 1, 4000));
    EXPECT_EQ(count(sent, "CREATE"), 0);
    EXPECT_EQ(job->Errors, (std::vector<std::string>{ChangeFailedText, DuplicateKeyRefusal("7", "K1", "2")}));
}

// A failure at each step: from the change tables on, the trigger and the change tables are
// removed before the run ends (on the run's own connection), and the switch-over never ran.
TEST_F(OnlineRun, AFailureAtEachStepRemovesTheCaptureFromTheChangeTablesOn) {
    struct TCase {
        const char* Contains;
        bool Removed;
        bool Leftover;  // moks_1 was made
    };
    const TCase cases[] = {
        {"as Low", false, false},  // the search for a pair twice begins with it
        {"having count(*) > 1", false, false},
        {"CREATE DATABASE", false, false},
        {"CREATE NONCLUSTERED INDEX", false, true},
        {"CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_BOOSTER]", true, true},
        {"CREATE TRIGGER", true, true},
        {"top 4000 SUMMEID from moks.dbo.TBLPROTOKOLLSUMMENWT WITH (NOLOCK) where SUMMEID >= 4001", true, true},
        {"s.[SUMMEID] BETWEEN 4001 AND 8000", true, true},
        {"as [Left]", true, true},
        {"TABLOCKX", true, true},
    };
    const std::string removal = OnlineRemovalBatch(DefaultSwitchLockTimeout);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Contains);
        Server = std::make_shared<TScriptedDriver>();
        Server->FailStatement(c.Contains, {std::string("failed: ") + c.Contains});
        const auto job = Run();
        const std::vector<std::string> sent = Server->Statements();
        EXPECT_EQ(contains(sent, removal), c.Removed);
        if (c.Removed) {
            EXPECT_EQ(sent.back(), removal);
        }
        EXPECT_EQ(count(sent, "TABLOCKX"), std::string(c.Contains) == "TABLOCKX" ? 1 : 0);
        // One connection: the run's own answered the removal.
        EXPECT_EQ(Server->ConnectionStrings().size(), 1u);
        // moks_1 stays from its first batch on.
        std::vector<std::string> errors{ChangeFailedText, std::string("failed: ") + c.Contains};
        if (c.Leftover) errors.push_back(LeftoverAdvice);
        EXPECT_EQ(job->Errors, errors);
        EXPECT_EQ(count(job->Report, "Trigger und Änderungstabellen des Online-Laufs aus moks entfernt"),
                  c.Removed ? 1 : 0);
    }
}

// A failure that left the transaction open (one XACT_ABORT does not undo): it is rolled back
// first, or its end would undo the removal.
TEST_F(OnlineRun, AnOpenTransactionIsRolledBackBeforeTheRemoval) {
    Server->ReturnRows("@@TRANCOUNT", TResultSet{{"Trancount"}, {{"1"}}});
    Server->FailStatement("as [Left]", {"compile error"});
    Run();
    const std::vector<std::string> sent = Server->Statements();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 3, sent.end()),
              (std::vector<std::string>{"select @@TRANCOUNT as Trancount", "ROLLBACK TRANSACTION;",
                                        OnlineRemovalBatch(DefaultSwitchLockTimeout)}));
    EXPECT_EQ(Server->ConnectionStrings().size(), 1u);
}

// Where the run's connection no longer answers, a new one of the same login removes the capture;
// where none can, the failure of the removal is reported too and names /Repair+.
TEST_F(OnlineRun, TheRemovalFallsBackToANewConnectionAndReportsItsOwnFailure) {
    const std::string removal = OnlineRemovalBatch(DefaultSwitchLockTimeout);
    Server->FailStatement("as [Left]", {"chunk failed"});
    Server->FailStatement("@@TRANCOUNT", {"connection gone"});
    auto job = Run();
    EXPECT_EQ(Server->ConnectionStrings().size(), 2u);
    EXPECT_EQ(Server->ConnectionStrings()[0], Server->ConnectionStrings()[1]);
    EXPECT_EQ(Server->Statements().back(), removal);
    EXPECT_EQ(job->Errors, (std::vector<std::string>{ChangeFailedText, "chunk failed", LeftoverAdvice}));

    Server = std::make_shared<TScriptedDriver>();
    Server->FailStatement("as [Left]", {"chunk failed"});
    Server->FailStatement("DROP TRIGGER", {"no way"});
    job = Run();
    ASSERT_EQ(job->Errors.size(), 4u);
    EXPECT_NE(job->Errors[0].find("no way"), std::string::npos);
    EXPECT_NE(job->Errors[0].find("/Repair+"), std::string::npos);
    EXPECT_EQ(std::vector<std::string>(job->Errors.begin() + 1, job->Errors.end()),
              (std::vector<std::string>{ChangeFailedText, "chunk failed", LeftoverAdvice}));
}

// A chunk chosen as deadlock victim runs again; one that keeps losing ends the run like any
// failure. Any other error is not retried.
TEST_F(OnlineRun, ADeadlockVictimChunkIsRetriedAFewTimes) {
    struct TCase {
        int Failures;
        long Number;
        int Sent;
        bool Fails;
    };
    for (const TCase& c : {TCase{2, 1205, 3, false}, TCase{OnlineChunkTries, 1205, OnlineChunkTries, true},
                           TCase{1, 1222, 1, true}}) {
        SCOPED_TRACE(std::to_string(c.Failures) + " x " + std::to_string(c.Number));
        Server = std::make_shared<TScriptedDriver>();
        auto driver = std::make_shared<TFaultDriver>(Server);
        driver->Contains = "BETWEEN 4001 AND 8000";
        driver->Times = c.Failures;
        driver->Number = c.Number;
        const auto job = Run({"/Online+"}, driver);
        const std::vector<std::string> sent = Server->Statements();
        // The scripted server sees only the tries that got past the fault.
        EXPECT_EQ(count(sent, "BETWEEN 4001 AND 8000"), c.Sent - std::min(c.Failures, c.Sent));
        EXPECT_EQ(job->RunFailed, c.Fails);
        EXPECT_EQ(contains(sent, OnlineRemovalBatch(DefaultSwitchLockTimeout)), c.Fails);
        EXPECT_EQ(count(sent, "TABLOCKX"), c.Fails ? 0 : 1);
    }
}

// A switch-over that waited in vain for the old table says so, as the online run's.
TEST_F(OnlineRun, ASwitchOverThatWaitedInVainSaysWhatItWaitedFor) {
    auto driver = std::make_shared<TFaultDriver>(Server);
    driver->Contains = "TABLOCKX";
    driver->Times = 1;
    driver->Number = 1222;
    const auto job = Run({"/Online+", "/[DATA].SwitchLockTimeout=7"}, driver);
    ASSERT_EQ(job->Errors.size(), 3u);
    EXPECT_EQ(job->Errors[2], OnlineSwitchLockAdvice(7) + " " + LeftoverAdvice);
    EXPECT_EQ(Server->Statements().back(), OnlineRemovalBatch(7));
}

// A cancel during a chunk: the run's connection is cancelled and is closed, a new connection
// removes the capture, and the cancel is reported with the leftover's advice.
TEST_F(OnlineRun, ACancelDuringAChunkRemovesTheCaptureOnANewConnection) {
    auto driver = std::make_shared<TFaultDriver>(Server);
    driver->Contains = "BETWEEN 4001 AND 8000";
    TJob* running = nullptr;
    driver->Hook = [&] { running->Cancel(); };
    CommandLine({"/Online+"});
    ScriptServer();
    TJob job(driver);
    running = &job;
    job.BeginRun();
    job.Execute();
    const std::vector<std::string> sent = Server->Statements();
    EXPECT_EQ(sent.back(), OnlineRemovalBatch(DefaultSwitchLockTimeout));
    EXPECT_EQ(Server->ConnectionStrings().size(), 2u);
    EXPECT_EQ(count(sent, "TABLOCKX"), 0);
    EXPECT_EQ(Server->OpenConnections(), 0);
    ASSERT_GE(job.Errors.size(), 3u);
    EXPECT_EQ(job.Errors.front(), CancelledText);
    EXPECT_EQ(job.Errors[1], CancelledStepText + OnlineChunkBatch(DefaultCopyLockTimeout, 4001, 8000));
    EXPECT_EQ(job.Errors.back(), LeftoverAdvice);
}

// Captured keys are applied between chunks every few chunks, and after the last chunk.
TEST_F(OnlineRun, CapturedKeysAreAppliedBetweenChunksAndAfterTheLast) {
    CommandLine({"/Online+"});
    Server->ReturnRows("as Low", TResultSet{{"Low", "High", "N"}, {{"1", "44000", "44000"}}});
    for (long long low = 1; low <= 44000; low += 4000)
        Server->ReturnRows(">= " + std::to_string(low) + " order", TResultSet{{"Bound"}, {{std::to_string(low + 3999)}}});
    ScriptServer();
    TJob job(Server);
    job.BeginRun();
    job.Execute();
    const std::vector<std::string> sent = Server->Statements();
    // 11 chunks: a round after the 10th, and after the last.
    EXPECT_EQ(count(sent, "BETWEEN"), 11);
    EXPECT_EQ(count(sent, "as [Left]"), 2);
    const auto tenth = std::find(sent.begin(), sent.end(), OnlineChunkBatch(DefaultCopyLockTimeout, 36001, 40000));
    ASSERT_NE(tenth, sent.end());
    EXPECT_EQ(*(tenth + 1), OnlineApplyBatch(DefaultCopyLockTimeout));
    EXPECT_FALSE(job.RunFailed);
}

// The script of an online run: its statements, the loop's as templates.
TEST(OnlineScript, PrintsTheOnlineRunsStatements) {
    const std::vector<std::string> batches = RunBatches(MoksFolderPath, 30, {}, 30, Moks1Collation, true);
    const auto has = [&](const std::string& part) { return count(batches, part); };
    EXPECT_EQ(has("CREATE TRIGGER"), 1);
    EXPECT_EQ(has("BETWEEN <lo> AND <Bound>"), 1);
    EXPECT_EQ(has("select top 4000 SUMMEID from moks.dbo.TBLPROTOKOLLSUMMENWT WITH (NOLOCK) where SUMMEID >= <lo> order"), 1);
    EXPECT_EQ(has("select top 40000 SUMMEID from moks.dbo.TBLPROTOKOLLSUMMENWT WITH (NOLOCK) where SUMMEID >= <lo> order"), 1);
    EXPECT_EQ(has("TABLOCKX, HOLDLOCK"), 1);
    EXPECT_EQ(has("DROP TRIGGER"), 1);
    EXPECT_EQ(has("where SUMMEID between <lo> and <Bound> group by"), 1);
    EXPECT_EQ(has("insert into tblprotokollsummenwt_1 select *"), 0);
    EXPECT_EQ(RunBatches(MoksFolderPath, 30, {}, 30, Moks1Collation, false),
              RunBatches(MoksFolderPath, 30, {}, 30, Moks1Collation));
}

}  // namespace
