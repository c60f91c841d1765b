// The program as a process against the stand-in, through unixODBC and FreeTDS: exit codes,
// report and error files, and the database afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "UnusedPort.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace {

namespace fs = std::filesystem;

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string ConnectFailed = "Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!";
const std::string ChangeFailed = "Das Ändern der Datenbank ist fehlgeschlagen!";
const std::string LeftoverAdvice =
    "Die Datenbank moks_1 bleibt als Rest des gescheiterten Laufs zurück: /Repair+ prüft und "
    "entfernt sie, danach lässt sich der Lauf wiederholen.";
const int Rows = 1000;

class RunProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program = e2e::ProgramIn(Folder);
    }

    // The stand-in stops before its folder goes.
    void TearDown() override { Server.reset(); }

    // Starts the stand-in with moks seeded; it accepts the login sa with this password.
    void StartStandIn(const std::string& adminPassword, const std::vector<std::string>& more = {}) {
        AdminPassword = adminPassword;
        std::vector<std::string> options{"--login", "sa:" + adminPassword};
        options.insert(options.end(), more.begin(), more.end());
        options.insert(options.end(), {"--moks-rows", std::to_string(Rows), "--moks-file",
                                       "/var/opt/mssql/data/moks.mdf"});
        Server = std::make_unique<e2e::StandIn>(Folder + "/data", options);
        ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    }

    // Runs the program with these command-line items; the registry is the test's own file.
    // There is no display: the unattended mode must not need one.
    // Standard error goes to stderr.txt in the folder.
    int Run(const std::vector<std::string>& items) {
        const pid_t pid = e2e::spawn(Program, items,
                                     {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY",
                                      "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                     nullptr, Folder + "/stderr.txt");
        EXPECT_GT(pid, 0);
        const auto code = e2e::waitFor(pid, std::chrono::seconds(300));
        EXPECT_TRUE(code.has_value()) << "the program did not end";
        return code.value_or(-1);
    }

    std::vector<std::string> Unattended(const std::string& server) const {
        return {"/AutoStart+", "/Destination=x", "/[DATA].Server=" + server};
    }

    std::vector<std::string> Report() const { return LogTexts(Folder + "/RiveZuruzid.rep"); }
    std::vector<std::string> Errors() const { return LogTexts(Folder + "/RiveZuruzid.err"); }

    // Rows of a query on the stand-in, as the administrator; cells joined by "|".
    std::vector<std::string> Query(const std::string& sql) const {
        auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
        auto connection = driver->Connect(
            "Data Source=" + Server->Server() +
                ";Initial Catalog=master;User ID=sa;Password=" + QuoteOleDbValue(AdminPassword),
            30);
        const TResultSet result = connection->Query(sql, 0);
        std::vector<std::string> rows;
        for (const auto& row : result.Rows) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i)
                text += (i ? "|" : "") + row[i].value_or("NULL");
            rows.push_back(text);
        }
        return rows;
    }

    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string Program;
    std::string AdminPassword;
    std::unique_ptr<e2e::StandIn> Server;
};

TEST_F(RunProcessTest, CleanRunRestructuresMoksAndASecondRunFailsAtTheFirstBatch) {
    StartStandIn("qorvy!742906#");
    const auto before = Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT");

    EXPECT_EQ(Run(Unattended(Server->Server())), 0);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, Finish}));
    EXPECT_TRUE(Errors().empty());

    EXPECT_EQ(before, (std::vector<std::string>{std::to_string(Rows)}));
    EXPECT_EQ(Query("select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
              (std::vector<std::string>{"moksuser"}));
    EXPECT_EQ(Query("select name, base_object_name from moks.sys.synonyms"),
              (std::vector<std::string>{
                  "TBLPROTOKOLLSUMMENWT|[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]"}));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), before);
    EXPECT_EQ(Query("select * from moks.dbo.TBLPROTOKOLLSUMMENWT order by SUMMEID, NAEHRWERTCD"),
              Query("select * from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 order by SUMMEID, "
                    "NAEHRWERTCD"));
    auto indexes = Query(
        "use moks_1; select name, type_desc from sys.indexes where object_id = "
        "object_id('TBLPROTOKOLLSUMMENWT_1')");
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(indexes, (std::vector<std::string>{
                           "PK_TBLPROTOKOLLSUMMENWT|NONCLUSTERED",
                           "_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3|NONCLUSTERED",
                           "_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1|CLUSTERED"}));

    EXPECT_EQ(Run(Unattended(Server->Server())), 0);
    const auto report = Report();
    ASSERT_EQ(report.size(), 6u);
    EXPECT_EQ(report[2], Start);
    EXPECT_EQ(report[3], ChangeFailed);
    // The server's own text, without the tags of the driver manager and the driver.
    EXPECT_EQ(report[4], "Database 'moks_1' already exists. Choose a different database name.");
    EXPECT_EQ(report[5], Finish);
    EXPECT_EQ(Errors(), (std::vector<std::string>{ChangeFailed, report[4]}));
}

// A site whose model database holds the user moksuser gives moks_1 that user: the run drops it,
// so that moksuser can become the owner (SQL Server refuses a new owner that is a user).
TEST_F(RunProcessTest, RunGoesThroughWhereModelHoldsMoksuser) {
    StartStandIn("qorvy!742906#", {"--model-user", "moksuser"});
    EXPECT_EQ(Run(Unattended(Server->Server())), 0);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, Finish}));
    EXPECT_EQ(Query("select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
              (std::vector<std::string>{"moksuser"}));
    EXPECT_EQ(Query("select count(*) from moks_1.sys.database_principals where name = 'moksuser'"),
              (std::vector<std::string>{"0"}));
}

// An open transaction of the application on the old table: the copy waits for its lock no
// longer than CopyLockTimeout, fails with the server's 1222 text, and the transaction undoes
// the copy; the application's own transaction goes on and its write stays.
TEST_F(RunProcessTest, TheCopyWaitsForItsLockOnlyAsLongAsCopyLockTimeout) {
    StartStandIn("qorvy!742906#");
    auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
    auto application = driver->Connect("Data Source=" + Server->Server() +
                                           ";Initial Catalog=master;User ID=sa;Password=" +
                                           QuoteOleDbValue(AdminPassword),
                                       30);
    application->Execute("begin transaction; insert into moks.dbo.TBLPROTOKOLLSUMMENWT values "
                         "(90000, 'ENERC', 1)",
                         0);

    std::vector<std::string> items = Unattended(Server->Server());
    items.push_back("/[DATA].CopyLockTimeout=2");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Run(items), 0);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_LT(took, std::chrono::seconds(25)) << "the copy waited past its time-out";
    EXPECT_GE(took, std::chrono::seconds(2)) << "the copy did not wait at all";
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, ChangeFailed,
                                                   "Lock request time out period exceeded.",
                                                   LeftoverAdvice, Finish}));

    application->Execute("commit transaction", 0);
    EXPECT_EQ(Query("select count(*) from moks.sys.tables where name = 'TBLPROTOKOLLSUMMENWT'"),
              (std::vector<std::string>{"1"}));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"),
              (std::vector<std::string>{std::to_string(Rows + 1)}));
    EXPECT_EQ(Query("select count(*) from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1"),
              (std::vector<std::string>{"0"}));
}

TEST_F(RunProcessTest, OnlyTheAdminLoginIsAccepted) {
    StartStandIn("another-secret");
    std::vector<std::string> items = Unattended(Server->Server());
    items.insert(items.end(),
                 {"/User=moksadmin", "/Password=geheim", "/AdminPassword=another-secret"});

    EXPECT_EQ(Run(items), 0);
    // Attempt 1 gets the server's text, not the driver's "Unable to connect". Attempt 2 has
    // nothing to decipher (moksadmin is no stored form): with an empty user name it never
    // reaches the driver, which would otherwise try a Kerberos login before sa.
    const std::vector<std::string> failures{"Login failed for user 'moksadmin'.",
                                            "Anmeldung ohne Benutzername nicht möglich"};
    EXPECT_EQ(Errors(), failures);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, failures[0], failures[1], Finish}));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"),
              (std::vector<std::string>{std::to_string(Rows)}));
    EXPECT_EQ(Query("select name, base_object_name from moks.sys.synonyms").size(), 1u);
}

TEST_F(RunProcessTest, NothingListeningOnThePort) {
    const int port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    EXPECT_EQ(Run(Unattended("127.0.0.1," + std::to_string(port))), 0);
    const auto report = Report();
    const auto errors = Errors();
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(report.front(), Start);
    EXPECT_EQ(report[report.size() - 2], ConnectFailed);
    EXPECT_EQ(report.back(), Finish);
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.back(), ConnectFailed);
    // Attempts 3, 4 and 5 each leave their error in both files: the driver's own, untagged.
    EXPECT_EQ(errors.size(), 4u);
    for (const std::string& error : errors) EXPECT_NE(error.front(), '[') << error;
    EXPECT_EQ(report.size(), errors.size() + 2);
}

// The copy, the index builds and the switch-over are one transaction: whatever stops it
// midway, moks keeps its table with every row, the copy is left empty, and both files say why.
struct SwitchOverFault {
    const char* Name;
    std::vector<std::string> StandInOptions;
    std::string Failure;  // the text after ChangeFailed; empty: the driver's, not checked
};

void PrintTo(const SwitchOverFault& c, std::ostream* out) { *out << c.Name; }

class SwitchOverFaultTest : public RunProcessTest,
                            public ::testing::WithParamInterface<SwitchOverFault> {};

TEST_P(SwitchOverFaultTest, LeavesMoksItsTable) {
    StartStandIn("qorvy!742906#", GetParam().StandInOptions);
    EXPECT_EQ(Run(Unattended(Server->Server())), 0);

    const auto errors = Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], ChangeFailed);
    if (!GetParam().Failure.empty()) {
        EXPECT_EQ(errors[1], GetParam().Failure);
    }
    EXPECT_FALSE(errors[1].empty());
    EXPECT_NE(errors[1].front(), '[') << errors[1];
    EXPECT_EQ(errors[2], LeftoverAdvice) << "moks_1 stays behind";
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, errors[0], errors[1], errors[2], Finish}));

    EXPECT_EQ(Query("select type_desc from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'"),
              (std::vector<std::string>{"USER_TABLE"}));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"),
              (std::vector<std::string>{std::to_string(Rows)}));
    // The copy and its indexes are undone with the switch-over, as after a failed copy.
    EXPECT_EQ(Query("select count(*) from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1"),
              (std::vector<std::string>{"0"}));
    EXPECT_EQ(Query("use moks_1; select name from sys.indexes where object_id = "
                    "object_id('TBLPROTOKOLLSUMMENWT_1') and name is not null"),
              (std::vector<std::string>{"PK_TBLPROTOKOLLSUMMENWT"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchOverFaultTest,
    ::testing::Values(
        SwitchOverFault{"NoRightToCreateTheSynonym",
                        {"--fail", "CREATE SYNONYM=262:CREATE SYNONYM permission denied in "
                                   "database 'moks'."},
                        "CREATE SYNONYM permission denied in database 'moks'."},
        SwitchOverFault{"NoRightToDropTheTable",
                        {"--fail", "DROP TABLE=3701:Cannot drop the table "
                                   "'TBLPROTOKOLLSUMMENWT', because it does not exist or you do "
                                   "not have permission."},
                        "Cannot drop the table 'TBLPROTOKOLLSUMMENWT', because it does not exist "
                        "or you do not have permission."},
        SwitchOverFault{"ConnectionDropsAtTheLastBatch", {"--drop", "CREATE SYNONYM"}, ""},
        SwitchOverFault{"TheClusteredIndexFails",
                        {"--fail", "CREATE CLUSTERED INDEX=1105:Could not allocate space."},
                        "Could not allocate space."},
        SwitchOverFault{"ConnectionDropsAtTheFirstIndex", {"--drop", "CREATE NONCLUSTERED INDEX"}, ""}),
    [](const auto& info) { return std::string(info.param.Name); });

// A server that accepts the connection and never answers: each login attempt ends at
// LoginTimeout, also when the driver is left to probe protocol versions and would not return.
TEST_F(RunProcessTest, EachLoginEndsAtItsTimeOut) {
    Server = std::make_unique<e2e::StandIn>(Folder + "/data",
                                            std::vector<std::string>{"--mute-login"});
    ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    const std::string timedOut = "Login timeout expired";
    for (const std::string options : {"", "TDS_Version=auto"}) {
        SCOPED_TRACE(options);
        fs::remove(Folder + "/RiveZuruzid.rep");
        fs::remove(Folder + "/RiveZuruzid.err");
        std::vector<std::string> items = Unattended(Server->Server());
        items.push_back("/[DATA].LoginTimeout=2");
        if (!options.empty()) items.push_back("/[DATA].OdbcOptions=" + options);
        EXPECT_EQ(Run(items), 0);
        // Attempts 3, 4 and 5, then the end of the cascade.
        EXPECT_EQ(Errors(), (std::vector<std::string>{timedOut, timedOut, timedOut, ConnectFailed}));
        EXPECT_EQ(Report(), (std::vector<std::string>{Start, timedOut, timedOut, timedOut,
                                                      ConnectFailed, Finish}));
    }
}

// A folder, a FIFO or a device named as a settings file counts as a missing file; a registry
// value that is not text ends the start with exit code 1. Neither aborts the program.
TEST_F(RunProcessTest, OddSettingsFilesDoNotEndTheProgram) {
    // Port 1: no stand-in of a test running meanwhile can be listening there.
    const std::string nowhere = "127.0.0.1,1";
    const std::string registry = Folder + "/registry.reg";
    const std::string commons = Folder + "/COMMONS.ini";
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> kinds{
        {"folder", [](const std::string& path) { fs::create_directory(path); }},
        {"FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
        {"device", [](const std::string& path) { fs::create_symlink("/dev/zero", path); }},
    };
    for (const auto& [kind, make] : kinds) {
        SCOPED_TRACE(kind);
        for (const std::string& path : {registry, commons, Folder + "/RiveZuruzid.rep"})
            fs::remove_all(path);
        make(registry);
        make(commons);
        EXPECT_EQ(Run(Unattended(nowhere)), 0);
        const auto report = Report();
        ASSERT_GE(report.size(), 3u);
        EXPECT_EQ(report.front(), Start);
        EXPECT_EQ(report[report.size() - 2], ConnectFailed);
        EXPECT_EQ(report.back(), Finish);
    }

    fs::remove_all(registry);
    std::ofstream(registry, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\PARAMETERS]\r\n"
           "\"REGOFF\"=dword:00000001\r\n";
    EXPECT_EQ(Run(Unattended(nowhere)), 1);
}

struct MissingSetting {
    const char* Name;
    std::vector<std::string> Items;
    std::string Message;
};

void PrintTo(const MissingSetting& c, std::ostream* out) { *out << c.Name; }

class MissingSettingTest : public RunProcessTest,
                           public ::testing::WithParamInterface<MissingSetting> {};

// The person at the console learns the reason as well, not only whoever reads the files.
TEST_P(MissingSettingTest, EndsWithExitCode1AndSaysWhyOnStandardError) {
    EXPECT_EQ(Run(GetParam().Items), 1);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, GetParam().Message, Finish}));
    EXPECT_EQ(Errors(), (std::vector<std::string>{GetParam().Message}));
    std::ifstream in(Folder + "/stderr.txt");
    std::stringstream stderrText;
    stderrText << in.rdbuf();
    EXPECT_NE(stderrText.str().find(GetParam().Message + "\n"), std::string::npos)
        << stderrText.str();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MissingSettingTest,
    ::testing::Values(
        MissingSetting{"NoDestination", {"/AutoStart+", "/[DATA].Server=127.0.0.1,1"},
                       "Ziel (Destination) muss angegeben sein, wenn AutoStart erwünscht ist!"},
        MissingSetting{"NoServer", {"/AutoStart+", "/Destination=x"},
                       "Servername muss in Abschnitt Data angegeben sein, wenn AutoStart "
                       "erwünscht ist!"},
        // The interactive mode without a display ends the same way instead of aborting.
        MissingSetting{"NoDisplay", {"/Destination=x"},
                       "keine Anzeige: /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A display that is named but cannot be opened ends like no display, instead of the window
// toolkit aborting the program.
TEST_F(RunProcessTest, UnreachableDisplayEndsLikeNoDisplay) {
    const std::string message = "keine Anzeige: /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster";
    const std::vector<std::vector<std::string>> environments{
        {"DISPLAY=:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
        {"DISPLAY=127.0.0.1:4711", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM=xcb"},
        {"DISPLAY", "WAYLAND_DISPLAY=" + Folder + "/no-compositor", "QT_QPA_PLATFORM=wayland"},
    };
    for (std::vector<std::string> environment : environments) {
        SCOPED_TRACE(environment.front() + " " + environment.back());
        fs::remove(Folder + "/RiveZuruzid.rep");
        fs::remove(Folder + "/RiveZuruzid.err");
        environment.push_back("KUMB_REGISTRY=" + Folder + "/registry.reg");
        const pid_t pid = e2e::spawn(Program, {"/Destination=x"}, environment, nullptr, Folder + "/stderr.txt");
        ASSERT_GT(pid, 0);
        const auto code = e2e::waitFor(pid, std::chrono::seconds(60));
        ASSERT_TRUE(code.has_value()) << "the program did not end";
        EXPECT_EQ(*code, 1);
        std::ifstream in(Folder + "/stderr.txt");
        std::stringstream stderrText;
        stderrText << in.rdbuf();
        EXPECT_NE(stderrText.str().find(message), std::string::npos) << stderrText.str();
        EXPECT_EQ(Report(), (std::vector<std::string>{Start, message, Finish}));
        EXPECT_EQ(Errors(), (std::vector<std::string>{message}));
    }
}

TEST_F(RunProcessTest, SettingsFromEverySourceAndTheCommandLineWins) {
    StartStandIn("from-commons");
    std::ofstream(Folder + "/registry.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\PARAMETERS]\r\n"
           "\"Destination\"=\"from-registry\"\r\n\r\n"
           "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\DATA]\r\n"
           "\"Server\"=\"127.0.0.1,1\"\r\n";
    std::ofstream(Folder + "/COMMONS.ini")
        << "[PARAMETERS]\nAdminPassword=from-commons\nAutoStart=-\n";
    std::ofstream(Folder + "/RiveZuruzid.ini")
        << "[PARAMETERS]\nAutoStart=+\nReportFile=" << Folder << "/from-ini.rep\n"
        << "[DATA]\nServer=127.0.0.1,2\n";

    EXPECT_EQ(Run({"/[DATA].Server=" + Server->Server()}), 0);
    EXPECT_EQ(LogTexts(Folder + "/from-ini.rep"), (std::vector<std::string>{Start, Finish}));
    EXPECT_FALSE(fs::exists(Folder + "/RiveZuruzid.rep"));
    EXPECT_EQ(Query("select name, base_object_name from moks.sys.synonyms").size(), 1u);
}

}  // namespace
