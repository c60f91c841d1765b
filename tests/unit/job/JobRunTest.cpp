// A booster run through the window seam and the scripted driver: what the pane, the message
// boxes and the two files receive, the login cascade, the retry of the first statement, the
// failures of the script and the clean-up after every run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RecordingWindow.h"
#include "job/CopyProgress.h"
#include "job/RunLock.h"
#include "job/uRiveZuruzid.h"
#include "convert/uCryptDecrypt.h"
#include "data/ConnectionString.h"
#include "job/Leftover.h"
#include "ScriptedDriver.h"

namespace {

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string Prefix =
    "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=srv;";
const std::string Attempt3 = Prefix + "User ID=sa;Password=qorvy!742906#";
const std::string Attempt4 = Prefix + "Trusted_Connection=true;Integrated Security=SSPI;";
const std::string Attempt5 = Prefix + "Trusted_Connection=true;Integrated Security=true;";
const std::string MoksFile = "/var/opt/mssql/data/moks.mdf      ";

enum class Mode { Interactive, Unattended };

std::string modeName(Mode mode) { return mode == Mode::Interactive ? "Interactive" : "Unattended"; }
void PrintTo(Mode mode, std::ostream* out) { *out << modeName(mode); }

// What one run left behind.
struct RunResult {
    std::vector<std::string> Pane;
    std::vector<std::string> Boxes;
    std::vector<std::string> Events;
    double BarPosition = 0;
    double BarMaximum = 0;
    std::vector<std::string> Report;
    std::vector<std::string> Error;
    std::vector<std::string> ErrorAtFirstBox;  // the error file while the first box was open
    int ConnectionsAtFirstBox = -1;            // the driver's open connections meanwhile
    std::optional<double> HeldSeconds;         // the job's, after the run
};

class JobRunTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Driver = std::make_shared<TScriptedDriver>();
    }

    // Runs the whole job cycle once; in the interactive mode the operator presses Start once
    // and closes the window.
    RunResult Run(Mode mode, const std::string& user, const std::string& password) {
        std::vector<std::string> items{"/ReportFile=" + Folder + "/run.rep", "/Destination=x",
                                       "/[DATA].Server=srv"};
        if (!user.empty()) items.push_back("/User=" + user);
        if (!password.empty()) items.push_back("/Password=" + password);
        if (mode == Mode::Unattended) items.push_back("/AutoStart+");
        CommandLine(items);

        // After the test's own rules, which win when they match too.
        Driver->ReturnRows("sysfiles", TResultSet{{"filename"}, {{MoksFile}}});
        Driver->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
        Driver->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
        Driver->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});

        RunResult result;
        TRecordingWindow* window = nullptr;
        InstallWindowFactory([this, &window, &result] {
            auto created = std::make_unique<TRecordingWindow>();
            created->Operator = [](TRecordingWindow& shown) { EXPECT_TRUE(shown.ClickStart()); };
            created->OnBox = [this, &result](const std::string&) {
                if (result.ErrorAtFirstBox.empty()) result.ErrorAtFirstBox = LogTexts(Folder + "/run.err");
                if (result.ConnectionsAtFirstBox < 0) result.ConnectionsAtFirstBox = Driver->OpenConnections();
            };
            window = created.get();
            return created;
        });
        {
            TRiveZuruzid job;
            job.Driver = Driver;
            job.Run();
            result.HeldSeconds = job.HeldSeconds;
            // Clean-up on every way out: nothing of the run is left.
            EXPECT_EQ(job.Connection, nullptr);
            EXPECT_EQ(job.Extender, nullptr);
            EXPECT_EQ(Driver->OpenConnections(), 0);
            EXPECT_EQ(window != nullptr, mode == Mode::Interactive);
            if (window) {
                EXPECT_EQ(window->Cursor, TRecordingWindow::NormalCursor);
                EXPECT_EQ(window->Events.back(), "restore cursor:0");
                EXPECT_NE(std::find(window->Events.begin(), window->Events.end(), "wait cursor"),
                          window->Events.end());
                result.Pane = window->Pane;
                result.Boxes = window->Boxes;
                result.Events = window->Events;
                result.BarPosition = window->BarPosition();
                result.BarMaximum = window->BarMaximum();
            }
        }
        InstallWindowFactory(nullptr);
        result.Report = LogTexts(Folder + "/run.rep");
        result.Error = LogTexts(Folder + "/run.err");
        return result;
    }

    // The pane lines of RunStep for each statement.
    static std::vector<std::string> StepLines(const std::vector<std::string>& statements) {
        std::vector<std::string> lines;
        for (const std::string& sql : statements) lines.insert(lines.end(), {"", sql, ""});
        return lines;
    }

    static std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
        return all;
    }

    std::shared_ptr<TScriptedDriver> Driver;
};

// --- The table "what a run writes", in both modes -----------------------------------------

class RunWritesTest : public JobRunTest, public ::testing::WithParamInterface<Mode> {};

TEST_P(RunWritesTest, CleanRunOnTheFirstLogin) {
    const Mode mode = GetParam();
    const RunResult run = Run(mode, "moksadmin", "geheim");

    std::vector<std::string> statements{"use master; "};
    for (const std::string& batch : RestructureBatches("/var/opt/mssql/data/"))
        statements.push_back(batch);
    EXPECT_EQ(Driver->StatementsOn("User ID=moksadmin").size() >= statements.size(), true);
    const auto sent = Driver->Statements();
    for (const std::string& statement : statements)
        EXPECT_NE(std::find(sent.begin(), sent.end(), statement), sent.end()) << statement;

    EXPECT_EQ(run.Report, (std::vector<std::string>{Start, Finish}));
    EXPECT_TRUE(run.Error.empty());
    if (mode == Mode::Unattended) return;
    EXPECT_EQ(run.Pane,
              Concat({{"Versuche zu verbinden:", Prefix + "User ID=moksadmin;Password=********",
                       "", "Verbunden", "", "Änderung der Datenbank moks gestartet!"},
                      StepLines(statements),
                      {NormalRunHeldLine(run.HeldSeconds.value_or(-1)),
                       "Änderung von moks erfolgreich durchgeführt."}}));
    EXPECT_TRUE(run.Boxes.empty());
    // One step per batch, the login proof included, and the copy's further steps: full exactly
    // at the end.
    EXPECT_EQ(run.BarMaximum, RunBarMaximum);
    EXPECT_EQ(run.BarPosition, RunBarMaximum);
}

// Attempt 2 finds nothing to decipher: its empty user name never reaches the driver.
TEST_P(RunWritesTest, EveryLoginRefused) {
    const Mode mode = GetParam();
    Driver->RefuseUnmatched({"Login failed."});
    const RunResult run = Run(mode, "moksadmin", "geheim");

    EXPECT_EQ(Driver->ConnectionStrings(),
              (std::vector<std::string>{Prefix + "User ID=moksadmin;Password=geheim", Attempt3,
                                        Attempt4, Attempt5}));
    const std::vector<std::string> failures{"Login failed.", EmptyUserText, "Login failed.",
                                            "Login failed.", "Login failed."};
    if (mode == Mode::Unattended) {
        EXPECT_EQ(run.Report,
                  Concat({{Start}, failures, {ConnectFailedText, Finish}}));
        EXPECT_EQ(run.Error, Concat({failures, {ConnectFailedText}}));
        return;
    }
    EXPECT_EQ(run.Report, Concat({{Start}, failures, {Finish}}));
    EXPECT_EQ(run.Error, failures);
    std::vector<std::string> pane;
    const std::string shown[] = {Prefix + "User ID=moksadmin;Password=********",
                                 Prefix + "User ID=;Password=",
                                 Prefix + "User ID=sa;Password=********", Attempt4, Attempt5};
    for (size_t i = 0; i < failures.size(); ++i)
        pane.insert(pane.end(), {"Versuche zu verbinden:", shown[i], "", failures[i], ""});
    pane.push_back(std::string("Fehler: ") + ConnectFailedText);
    EXPECT_EQ(run.Pane, pane);
    // The box names each attempt's cause, one line each.
    std::string box = ConnectFailedText;
    for (const std::string& failure : failures) box += "\r\n" + failure;
    EXPECT_EQ(run.Boxes, (std::vector<std::string>{box}));
    EXPECT_EQ(run.BarPosition, run.BarMaximum);
}

TEST_P(RunWritesTest, ScriptFailsAtTheCopy) {
    const Mode mode = GetParam();
    const std::string failure = "Invalid object name 'moks.dbo.TBLPROTOKOLLSUMMENWT'.";
    Driver->FailStatement("insert into", {failure});
    const RunResult run = Run(mode, "", "");

    const auto batches = RestructureBatches("/var/opt/mssql/data/");
    const auto sent = Driver->Statements();
    for (size_t i = 0; i < batches.size(); ++i)
        EXPECT_EQ(std::find(sent.begin(), sent.end(), batches[i]) != sent.end(), i <= 4)
            << "batch " << i + 1;
    // moks_1 stays behind, and the failure says how to try again.
    EXPECT_EQ(run.Report,
              (std::vector<std::string>{Start, ChangeFailedText, failure, LeftoverAdvice, Finish}));
    EXPECT_EQ(run.Error, (std::vector<std::string>{ChangeFailedText, failure, LeftoverAdvice}));
    if (mode == Mode::Unattended) return;
    std::vector<std::string> steps{"use master; "};
    steps.insert(steps.end(), batches.begin(), batches.begin() + 5);
    EXPECT_EQ(run.Pane, Concat({{"Versuche zu verbinden:", Prefix + "User ID=sa;Password=********",
                                 "", "Verbunden", "", "Änderung der Datenbank moks gestartet!"},
                                StepLines(steps),
                                {std::string("Fehler: ") + ChangeFailedText, "        " + failure,
                                 LeftoverAdvice}}));
    EXPECT_EQ(run.Boxes, (std::vector<std::string>{std::string(ChangeFailedText) + "\r\n" + failure +
                                                   "\r\n" + LeftoverAdvice}));
    // The failure is in the files before its box waits for the operator, and the connection
    // is gone (its open transaction rolled back), so that moks is not held meanwhile.
    EXPECT_EQ(run.ErrorAtFirstBox, run.Error);
    EXPECT_EQ(run.ConnectionsAtFirstBox, 0);
    EXPECT_EQ(run.BarMaximum, RunBarMaximum);
    EXPECT_EQ(run.BarPosition, RunBarMaximum);
}

INSTANTIATE_TEST_SUITE_P(BothModes, RunWritesTest,
                         ::testing::Values(Mode::Interactive, Mode::Unattended),
                         [](const auto& info) { return modeName(info.param); });

// --- Failures of the path read and of batches 1 and 8 -------------------------------------

struct ScriptFailure {
    const char* Name;
    const char* Contains;  // the statement that fails
    size_t BatchesSent;    // how many of the eight reached the server
};

void PrintTo(const ScriptFailure& c, std::ostream* out) { *out << c.Name; }

class ScriptFailureTest : public JobRunTest,
                          public ::testing::WithParamInterface<ScriptFailure> {};

TEST_P(ScriptFailureTest, StopsThereAndReportsTheServersText) {
    const std::string failure = std::string("failed: ") + GetParam().Contains;
    Driver->FailStatement(GetParam().Contains, {failure, "second record"});
    const RunResult run = Run(Mode::Unattended, "", "");

    const auto batches = RestructureBatches("/var/opt/mssql/data/");
    const auto sent = Driver->Statements();
    for (size_t i = 0; i < batches.size(); ++i)
        EXPECT_EQ(std::find(sent.begin(), sent.end(), batches[i]) != sent.end(),
                  i < GetParam().BatchesSent)
            << "batch " << i + 1;
    // From the second batch on, the first has created moks_1: the failure names the leftover.
    std::vector<std::string> error{ChangeFailedText, failure};
    if (GetParam().BatchesSent > 1) error.push_back(LeftoverAdvice);
    EXPECT_EQ(run.Error, error);
    error.insert(error.begin(), Start);
    error.push_back(Finish);
    EXPECT_EQ(run.Report, error);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ScriptFailureTest,
    ::testing::Values(ScriptFailure{"PathRead", "sysfiles", 0},
                      ScriptFailure{"ModelQuestion", "model.sys.schemas", 0},
                      ScriptFailure{"CollationQuestion", "as CollationName", 0},
                      ScriptFailure{"Batch1", "CREATE DATABASE", 1},
                      ScriptFailure{"Batch8", "DROP TABLE", 8}),
    [](const auto& info) { return std::string(info.param.Name); });

// A run, repair or undo that holds the application lock keeps a second run from touching
// anything: it reads nothing of moks and sends no batch.
TEST_F(JobRunTest, ARunThatFindsTheApplicationLockTakenChangesNothing) {
    for (const char* code : {"-1", "-999"}) {
        SCOPED_TRACE(code);
        Driver = std::make_shared<TScriptedDriver>();
        std::filesystem::remove(Folder + "/run.err");
        Driver->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{code}}});
        const RunResult run = Run(Mode::Unattended, "", "");

        const auto sent = Driver->Statements();
        EXPECT_NE(std::find(sent.begin(), sent.end(), RunLockStatement()), sent.end());
        for (const char* untouched : {"sysfiles", "model.sys", "CREATE DATABASE"})
            EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [&](const std::string& statement) {
                return statement.find(untouched) != std::string::npos;
            })) << untouched;
        TRunLock lock;
        lock.Code = std::atoi(code);
        EXPECT_EQ(run.Error, (std::vector<std::string>{ChangeFailedText, RunLockRefusal(lock)}));
    }
}

// --- The first statement, retried through the next logins ---------------------------------

// What model's moksuser owns, as the question to model answers, goes to dbo in batch 3.
TEST_F(JobRunTest, BatchThreeHandsWhatModelsMoksuserOwnsToDbo) {
    Driver->ReturnRows("model.sys.schemas",
                       TResultSet{{"Kind", "Name"},
                                  {{"SCHEMA", "moksuser"}, {"SCHEMA", "alt"}, {"ROLE", "leser"}}});
    const RunResult run = Run(Mode::Unattended, "", "");

    const auto sent = Driver->Statements();
    const std::string ownerBatch = OwnerBatch({{"moksuser", "alt"}, {"leser"}});
    EXPECT_NE(std::find(sent.begin(), sent.end(), ownerBatch), sent.end()) << ownerBatch;
    EXPECT_TRUE(run.Error.empty());
}

// The old column's collation goes into batch 4 as it is: a name that could carry SQL stops the
// run before its first batch, and nothing is left behind.
TEST_F(JobRunTest, ACollationThatIsNoNameStopsTheRunBeforeItsFirstBatch) {
    const std::string collation = "Latin1_General_CI_AS NOT NULL); DROP TABLE x; --";
    Driver->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {{collation}}});
    const RunResult run = Run(Mode::Unattended, "", "");

    const auto sent = Driver->Statements();
    EXPECT_EQ(std::find_if(sent.begin(), sent.end(),
                           [](const std::string& sql) { return sql.find("CREATE DATABASE") != std::string::npos; }),
              sent.end());
    EXPECT_EQ(run.Error, (std::vector<std::string>{ChangeFailedText, CollationRefusal(collation)}));
}

TEST_F(JobRunTest, FirstStatementIsRetriedOnTheNextLogin) {
    Driver->FailStatement("use master", {"no access to master"}, "User ID=sa");
    const RunResult run = Run(Mode::Interactive, "", "");

    EXPECT_EQ(Driver->ConnectionStrings(), (std::vector<std::string>{Attempt3, Attempt4}));
    const auto onAttempt4 = Driver->StatementsOn("Integrated Security=SSPI");
    EXPECT_NE(std::find(onAttempt4.begin(), onAttempt4.end(), "use master; "), onAttempt4.end());
    EXPECT_EQ(run.Report, (std::vector<std::string>{Start, Finish}));
    EXPECT_TRUE(run.Error.empty());
    EXPECT_EQ(run.Pane.back(), "Änderung von moks erfolgreich durchgeführt.");
    // The bar moved once for each try of the first statement.
    const auto firstMove = std::find(run.Events.begin(), run.Events.end(), "pos:1");
    ASSERT_NE(firstMove, run.Events.end());
    EXPECT_NE(std::find(firstMove, run.Events.end(), "pos:2"), run.Events.end());
}

TEST_F(JobRunTest, FirstStatementFailingOnTheLastLoginGoesToTheFailureHandler) {
    Driver->FailStatement("use master", {"no access to master"});
    const RunResult run = Run(Mode::Unattended, "", "");

    EXPECT_EQ(Driver->ConnectionStrings(),
              (std::vector<std::string>{Attempt3, Attempt4, Prefix + "Integrated Security=true;"}));
    EXPECT_EQ(run.Report,
              (std::vector<std::string>{Start, ChangeFailedText, "no access to master", Finish}));
    EXPECT_EQ(run.Error, (std::vector<std::string>{ChangeFailedText, "no access to master"}));
}

// --- The login cascade --------------------------------------------------------------------

struct CascadeCase {
    const char* Name;
    std::string User;
    std::string Password;
    std::string Server;
    int AttemptAtEntry;
    std::vector<std::string> Refused;  // connection strings holding one of these are refused
    bool RefuseRest;
    std::vector<std::string> Tried;
    bool Connected;
    int AttemptAfter;
};

void PrintTo(const CascadeCase& c, std::ostream* out) { *out << c.Name; }

class CascadeTest : public ::testing::TestWithParam<CascadeCase> {};

TEST_P(CascadeTest, TriesTheLoginsInOrder) {
    const CascadeCase& c = GetParam();
    auto driver = std::make_shared<TScriptedDriver>();
    for (const std::string& refused : c.Refused) driver->RefuseConnection(refused, {"refused"});
    if (c.RefuseRest) driver->RefuseUnmatched({"refused"});
    TRiveZuruzid job;
    job.Driver = driver;
    job.AutoStart = true;
    job.User = c.User;
    job.Password = c.Password;
    job.Server = c.Server;
    job.AdminPassword = DefaultAdminPassword;
    job.CryptKey = DefaultCryptKey;

    int attempt = c.AttemptAtEntry;
    EXPECT_EQ(job.Connect(attempt), c.Connected);
    EXPECT_EQ(attempt, c.AttemptAfter);
    EXPECT_EQ(driver->ConnectionStrings(), c.Tried);
    EXPECT_EQ(job.Extender != nullptr, c.Connected);
    job.Disconnect();
    EXPECT_EQ(driver->OpenConnections(), 0);
}

std::string stored(const std::string& plain) { return TCryptDecrypt().Crypt(plain); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CascadeTest,
    ::testing::Values(
        CascadeCase{"EmptyCredentialsStartAtAttempt3", "", "", "srv", 0, {}, false,
                    {Attempt3}, true, 3},
        CascadeCase{"UserWithoutPasswordRunsAllFive", "admin", "", "srv", 0, {}, true,
                    {Prefix + "User ID=admin;Password=", Attempt3, Attempt4, Attempt5}, false, 0},
        CascadeCase{"PasswordOnlyNeverReachesTheDriverWithoutAUser", "", "pw", "srv", 0, {},
                    false, {Attempt3}, true, 3},
        CascadeCase{"StoredCredentialsGoOnlyIntoTheDecipheredAttempt", stored("moksuser"),
                    stored("geheim"), "srv", 0, {}, false,
                    {Prefix + "User ID=moksuser;Password=geheim"},
                    true, 2},
        CascadeCase{"AfterAttempt1OnlyLaterLogins", "admin", "pw", "srv", 1, {}, false,
                    {Attempt3}, true, 3},
        CascadeCase{"DecipheredUserTriedAfterAttempt1", stored("moksuser"), "", "srv", 1, {},
                    false, {Prefix + "User ID=moksuser;Password="}, true, 2},
        CascadeCase{"EntryAt4TriesOnlyAttempt5", "admin", "pw", "srv", 4, {}, true,
                    {Prefix + "Integrated Security=true;"}, false, 4},
        CascadeCase{"EntryAt5TriesNothing", "admin", "pw", "srv", 5, {}, false, {}, false, 5},
        CascadeCase{"EmptyServer", "", "", "", 0, {}, true,
                    {"Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;"
                     "Data Source=;User ID=sa;Password=qorvy!742906#",
                     "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;"
                     "Data Source=;Trusted_Connection=true;Integrated Security=SSPI;",
                     "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;"
                     "Data Source=;Trusted_Connection=true;Integrated Security=true;"},
                    false, 0}),
    [](const auto& info) { return std::string(info.param.Name); });

// The switch LoginTimeout bounds each login; a value that could make it wait without end, or
// that is no number, counts as not given.
TEST_F(AppTest, LoginTimeoutSwitch) {
    const std::pair<const char*, int> cases[] = {
        {"", 600}, {"5", 5}, {"0", 600}, {"-3", 600}, {"abc", 600}, {"2147483647", 2147483647},
    };
    for (const auto& [text, seconds] : cases) {
        SCOPED_TRACE(text);
        ProgramSwitchModuleFinalize();
        CommandLine({"/[DATA].Server=srv", std::string("/[DATA].LoginTimeout=") + text});
        auto driver = std::make_shared<TScriptedDriver>();
        TRiveZuruzid job;
        job.Driver = driver;
        job.CheckSettings();
        EXPECT_EQ(job.LoginTimeout, seconds);
        int attempt = 0;
        EXPECT_TRUE(job.Connect(attempt));
        // The driver's own time-out is a second later than the attempt's, where there is one.
        EXPECT_EQ(driver->LastLoginTimeout(), seconds < 2147483647 ? seconds + 1 : seconds);
        job.Disconnect();
    }
}

TEST(CascadeSettingsTest, SettingsGoIntoTheStringAsValuesOnly) {
    auto driver = std::make_shared<TScriptedDriver>();
    driver->RefuseConnection("Integrated Security", {"refused"});
    driver->RefuseConnection("User ID=", {"refused"});
    TRiveZuruzid job;
    job.Driver = driver;
    job.AutoStart = true;
    job.User = "x;Initial Catalog=moks";
    job.Password = " p'w\"=; ";
    job.Server = "srv;Integrated Security=SSPI";
    job.AdminPassword = "other;Trusted_Connection=true";
    int attempt = 0;
    EXPECT_FALSE(job.Connect(attempt));
    job.Disconnect();

    const auto tried = driver->ConnectionStrings();
    // Attempt 2 deciphers nothing and, without a user name, never reaches the driver.
    ASSERT_EQ(tried.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> credentials{
        {job.User, job.Password}, {"sa", job.AdminPassword}};
    for (size_t i = 0; i < credentials.size(); ++i) {
        const auto items = ParseOleDbConnectionString(tried[i]);
        ASSERT_EQ(items.size(), 6u) << tried[i];
        EXPECT_EQ(items[2], (TConnectionStringItem{"Initial Catalog", "master"}));
        EXPECT_EQ(items[3], (TConnectionStringItem{"Data Source", job.Server}));
        EXPECT_EQ(items[4], (TConnectionStringItem{"User ID", credentials[i].first}));
        EXPECT_EQ(items[5], (TConnectionStringItem{"Password", credentials[i].second}));
    }
}

TEST(CascadeWindowTest, PaneShowsNoPassword) {
    auto driver = std::make_shared<TScriptedDriver>();
    driver->RefuseUnmatched({"Login failed."});
    TRecordingWindow window;
    TRiveZuruzid job;
    job.Driver = driver;
    job.Form = &window;
    job.User = "moksadmin";
    job.Password = "geheim";
    job.Server = "srv";
    job.AdminPassword = "x";
    int attempt = 0;
    EXPECT_FALSE(job.Connect(attempt));
    job.Disconnect();

    ASSERT_EQ(window.Pane.size(), 25u);
    EXPECT_EQ(window.Pane[1], Prefix + "User ID=moksadmin;Password=********");
    EXPECT_EQ(window.Pane[11], Prefix + "User ID=sa;Password=********");
    for (const std::string& line : window.Pane) {
        EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
        EXPECT_EQ(line.find("Password=x"), std::string::npos) << line;
    }
}

}  // namespace

// "Prüfen" in the window: a login whose proof fails is the check's own failure, with its cause
// in the pane, the box and both files; the check changed nothing, so no "Ändern" failure.
TEST_F(JobRunTest, ACheckWhoseLoginProofFailsSaysSoWithTheCause) {
    const std::string cause =
        "The server principal \"sa\" is not able to access the database \"master\" under the "
        "current security context.";
    Driver->FailStatement("use master", {cause});
    CommandLine({"/ReportFile=" + Folder + "/run.rep", "/[DATA].Server=srv"});
    TRecordingWindow* window = nullptr;
    int connectionsAtBox = -1;
    InstallWindowFactory([&] {
        auto created = std::make_unique<TRecordingWindow>();
        created->Operator = [](TRecordingWindow& shown) { EXPECT_TRUE(shown.ClickCheck()); };
        created->OnBox = [&](const std::string&) { connectionsAtBox = Driver->OpenConnections(); };
        window = created.get();
        return created;
    });
    {
        TRiveZuruzid job;
        job.Driver = Driver;
        job.Run();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->Boxes, (std::vector<std::string>{std::string(CheckFailedText) + "\r\n" + cause}));
        const std::vector<std::string> tail(window->Pane.end() - 2, window->Pane.end());
        EXPECT_EQ(tail, (std::vector<std::string>{std::string("Fehler: ") + CheckFailedText,
                                                  "        " + cause}));
    }
    InstallWindowFactory(nullptr);
    EXPECT_EQ(connectionsAtBox, 0);
    const auto errors = LogTexts(Folder + "/run.err");
    ASSERT_GE(errors.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(errors.end() - 2, errors.end()),
              (std::vector<std::string>{CheckFailedText, cause}));
    EXPECT_EQ(std::find(errors.begin(), errors.end(), ChangeFailedText), errors.end());
    const auto report = LogTexts(Folder + "/run.rep");
    EXPECT_NE(std::find(report.begin(), report.end(), cause), report.end());
}
