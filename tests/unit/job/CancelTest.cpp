// A cancel is a fact of the run from the moment it is given, whatever the run does then: replays
// on one thread of the moments a cancel can come (before the run starts, while a step waits for
// the window, while a statement runs, after a statement has ended) in a run and in the check.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RecordingWindow.h"
#include "job/Leftover.h"
#include "job/uRiveZuruzid.h"
#include "convert/uCryptDecrypt.h"
#include "ScriptedDriver.h"

namespace {

const std::string MoksFolderPath = "/var/opt/mssql/data/";
const char* const Success = "Änderung von moks erfolgreich durchgeführt.";

bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool anyContains(const std::vector<std::string>& texts, const std::string& part) {
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// The steps of a run in order: the login proof, then the eight batches.
std::vector<std::string> runSteps() {
    std::vector<std::string> steps{LoginProofStatement};
    for (const std::string& batch : RestructureBatches(MoksFolderPath)) steps.push_back(batch);
    return steps;
}

// Around the scripted driver: when a statement containing Trigger runs, Hook is called, either
// while it runs (the statement then fails as a cancelled one does) or once it has ended.
class THookDriver : public IDataDriver {
public:
    enum class TWhen { During, After };

    THookDriver(std::shared_ptr<TScriptedDriver> inner, std::string trigger, TWhen when)
        : Inner(std::move(inner)), Trigger(std::move(trigger)), When(when) {}

    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString, int timeout) override {
        return std::make_unique<TConnection>(*this, Inner->Connect(connectionString, timeout));
    }
    std::string ProviderName() const override { return Inner->ProviderName(); }

    std::function<void()> Hook;

private:
    class TConnection : public IDriverConnection {
    public:
        TConnection(THookDriver& driver, std::unique_ptr<IDriverConnection> inner)
            : Driver(driver), Inner(std::move(inner)) {}
        void Execute(const std::string& sql, int timeout) override {
            Run(sql, [&] { Inner->Execute(sql, timeout); return TResultSet(); });
        }
        TResultSet Query(const std::string& sql, int timeout) override {
            return Run(sql, [&] { return Inner->Query(sql, timeout); });
        }
        bool InTransaction() const override { return Inner->InTransaction(); }
        void BeginTransaction() override { Inner->BeginTransaction(); }
        void CommitTransaction() override { Inner->CommitTransaction(); }
        void RollbackTransaction() override { Inner->RollbackTransaction(); }

    private:
        template <class TStatement> TResultSet Run(const std::string& sql, TStatement statement) {
            if (sql.find(Driver.Trigger) == std::string::npos || !Driver.Hook) return statement();
            if (Driver.When == TWhen::During) {
                Driver.Hook();
                throw EDatabaseError(std::vector<TDiagnostic>{{StatementCancelledText, "HY008", 0}});
            }
            TResultSet result = statement();
            Driver.Hook();
            return result;
        }
        THookDriver& Driver;
        std::unique_ptr<IDriverConnection> Inner;
    };

    std::shared_ptr<TScriptedDriver> Inner;
    std::string Trigger;
    TWhen When;
};

// A window whose bar is read by each step just before its statement, the moment at which the
// UI thread handles a click: the cancel comes at the CancelAt-th reading.
class TCancellingWindow : public TRecordingWindow {
public:
    double BarPosition() const override {
        if (++Readings == CancelAt && Cancel) Cancel();
        return TRecordingWindow::BarPosition();
    }
    std::function<void()> Cancel;
    int CancelAt = 0;
    mutable int Readings = 0;
};

// The job with its window, a scripted server and the lines it writes to both files.
class TJob : public TRiveZuruzid {
public:
    explicit TJob(std::shared_ptr<IDataDriver> driver) {
        Driver = std::move(driver);
        Form = &Window;
        Server = "srv";
        AdminPassword = DefaultAdminPassword;
        CryptKey = DefaultCryptKey;
        Window.Cancel = [this] { Cancel(); };
    }
    void WriteMessage(const std::string& Text, bool AlsoError) override {
        if (AlsoError) Files.push_back(Text);
    }

    TCancellingWindow Window;
    std::vector<std::string> Files;
};

// The job reads the switch registry at its end (the finish line); the fixture gives it a
// program folder of its own and removes the registry afterwards.
using Cancel = AppTest;

std::shared_ptr<TScriptedDriver> scriptedServer() {
    auto server = std::make_shared<TScriptedDriver>();
    server->ReturnRows("sysfiles", TResultSet{{"filename"}, {{MoksFolderPath + "moks.mdf"}}});
    server->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
    server->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
    server->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});
    server->ReturnRows("suser_sname", TResultSet{{"LoginName", "ProductVersion", "IsSysadmin"}, {{"sa", "16.0.1000.6", "1"}}});
    return server;
}

// Typed ahead (Start, then "Abbrechen" at once): the window has taken the press, the cancel
// comes before the worker has begun; the run starts cancelled and sends nothing.
TEST_F(Cancel, ACancelBeforeTheRunBeginsStopsItBeforeAnyLogin) {
    auto server = scriptedServer();
    TJob job(server);
    job.BeginRun();
    job.Cancel();
    job.Execute();

    EXPECT_TRUE(server->ConnectionStrings().empty());
    EXPECT_TRUE(server->Statements().empty());
    ASSERT_FALSE(job.Window.Pane.empty());
    EXPECT_EQ(job.Window.Pane.back(), CancelledText);
    EXPECT_FALSE(contains(job.Window.Pane, Success));
    EXPECT_TRUE(job.Window.Boxes.empty());
    EXPECT_EQ(job.Files, std::vector<std::string>{CancelledText});
    EXPECT_EQ(job.Connection, nullptr);

    // The next press forgets it.
    job.BeginRun();
    job.Execute();
    EXPECT_EQ(job.Window.Pane.back(), Success);
    EXPECT_TRUE(contains(server->Statements(), runSteps().back()));
}

// A cancel between a step's check and its statement (the window holds the step in a call to the
// UI thread) ends that step: its statement never reaches the server, nor does any later one.
TEST_F(Cancel, ACancelWhileAStepWaitsForTheWindowEndsThatStep) {
    const std::vector<std::string> steps = runSteps();
    for (const int step : {1, 6, 9}) {  // the login proof, the copy, the switch-over
        SCOPED_TRACE(step);
        auto server = scriptedServer();
        TJob job(server);
        job.Window.CancelAt = step;
        job.BeginRun();
        job.Execute();

        const std::vector<std::string> sent = server->Statements();
        for (int i = 0; i < static_cast<int>(steps.size()); ++i)
            EXPECT_EQ(contains(sent, steps[i]), i + 1 < step) << "step " << i + 1;
        const std::string named = CancelledStepText + steps[step - 1];
        // From the copy on, moks_1 stays: the cancel says what makes the run repeatable.
        std::vector<std::string> said{CancelledText, named};
        if (step > 2) said.push_back(LeftoverAdvice);
        ASSERT_GE(job.Window.Pane.size(), said.size());
        EXPECT_EQ(std::vector<std::string>(job.Window.Pane.end() - static_cast<std::ptrdiff_t>(said.size()),
                                           job.Window.Pane.end()),
                  said);
        EXPECT_FALSE(contains(job.Window.Pane, Success));
        EXPECT_TRUE(job.Window.Boxes.empty());
        EXPECT_EQ(job.Files, said);
    }
}

// A statement that the cancel interrupts is named as cancelled; one that ended before the cancel
// took effect is named as the last one that ended, and nothing after it is sent. A cancel after
// the last batch has ended changes nothing: the run did go through.
TEST_F(Cancel, TheCancelNamesTheInterruptedOrTheLastFinishedStep) {
    const std::vector<std::string> steps = runSteps();
    struct TCase {
        const char* Trigger;
        THookDriver::TWhen When;
        size_t Step;  // 1 the proof, 2 to 9 the batches
        const char* Named;  // null: the run went through
    };
    const TCase cases[] = {
        {"insert into", THookDriver::TWhen::During, 6, CancelledStepText},
        {"insert into", THookDriver::TWhen::After, 6, FinishedStepText},
        {"CREATE DATABASE", THookDriver::TWhen::After, 2, FinishedStepText},
        // Batch 3 commits a transaction of its own: the synonym names only the last batch.
        {"CREATE SYNONYM", THookDriver::TWhen::After, 9, nullptr},
        {"sp_changedbowner", THookDriver::TWhen::During, 4, CancelledStepText},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Trigger) + (c.When == THookDriver::TWhen::During ? " during" : " after"));
        auto server = scriptedServer();
        auto driver = std::make_shared<THookDriver>(server, c.Trigger, c.When);
        TJob job(driver);
        driver->Hook = [&job] { job.Cancel(); };
        job.BeginRun();
        job.Execute();

        const std::vector<std::string> sent = server->Statements();
        EXPECT_EQ(contains(sent, steps[c.Step - 1]), c.When == THookDriver::TWhen::After);
        if (c.Step < steps.size()) {
            EXPECT_FALSE(contains(sent, steps[c.Step]));
        }
        if (!c.Named) {
            EXPECT_EQ(job.Window.Pane.back(), Success);
            EXPECT_TRUE(job.Files.empty());
            continue;
        }
        // Every step named here came after CREATE DATABASE: moks_1 stays, and the cancel says
        // what makes the run repeatable.
        const std::string named = c.Named + steps[c.Step - 1];
        ASSERT_GE(job.Window.Pane.size(), 2u);
        EXPECT_EQ(job.Window.Pane[job.Window.Pane.size() - 2], named);
        EXPECT_EQ(job.Window.Pane.back(), LeftoverAdvice);
        EXPECT_EQ(job.Files, (std::vector<std::string>{CancelledText, named, LeftoverAdvice}));
        EXPECT_TRUE(job.Window.Boxes.empty());
    }
}

// The check stops at a cancel: no question it did not ask becomes a finding, none after the
// cancel is sent, and there is no verdict.
TEST_F(Cancel, TheCheckAsksNothingAfterACancelAndGivesNoVerdict) {
    struct TCase {
        const char* Trigger;
        THookDriver::TWhen When;
    };
    for (const TCase& c : {TCase{"from sys.databases where name = 'moks'", THookDriver::TWhen::During},
                           TCase{"suser_sname", THookDriver::TWhen::After}}) {
        SCOPED_TRACE(c.Trigger);
        auto server = scriptedServer();
        auto driver = std::make_shared<THookDriver>(server, c.Trigger, c.When);
        TJob job(driver);
        driver->Hook = [&job] { job.Cancel(); };
        job.BeginRun();
        job.CheckClick();

        const std::vector<std::string> sent = server->Statements();
        EXPECT_FALSE(anyContains(sent, "sys.server_principals"));  // the last question
        EXPECT_EQ(anyContains(sent, "from sys.databases where name = 'moks'"), false);
        EXPECT_FALSE(anyContains(job.Window.Pane, "nicht prüfbar"));
        EXPECT_FALSE(anyContains(job.Window.Pane, "Ein Lauf würde"));
        EXPECT_FALSE(anyContains(job.Window.Pane, "einem Lauf im Weg"));
        EXPECT_EQ(job.Window.Pane.back(), CancelledText);
        EXPECT_TRUE(job.Window.Boxes.empty());
        EXPECT_EQ(job.Files, std::vector<std::string>{CancelledText});
    }
}

// A cancel during the check's proof of the login is a cancel, not a failed change.
TEST_F(Cancel, ACancelDuringTheChecksLoginProofShowsNoFailureBox) {
    auto server = scriptedServer();
    auto driver = std::make_shared<THookDriver>(server, LoginProofStatement, THookDriver::TWhen::During);
    TJob job(driver);
    driver->Hook = [&job] { job.Cancel(); };
    job.BeginRun();
    job.CheckClick();

    EXPECT_TRUE(job.Window.Boxes.empty());
    EXPECT_FALSE(anyContains(job.Window.Pane, ChangeFailedText));
    EXPECT_FALSE(anyContains(job.Files, ChangeFailedText));
    // One login only: a cancelled proof tries no further one.
    EXPECT_EQ(server->ConnectionStrings().size(), 1u);
    const std::string named = CancelledStepText + std::string(LoginProofStatement);
    EXPECT_EQ(job.Window.Pane.back(), named);
    EXPECT_EQ(job.Files, (std::vector<std::string>{CancelledText, named}));
}

}  // namespace
