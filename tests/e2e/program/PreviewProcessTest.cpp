// The console modes that change nothing, as a process against the stand-in: /Check+ with its
// findings and exit codes, /Script=FILE against what the stand-in receives in a real run.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <signal.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace {

namespace fs = std::filesystem;

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string AdminPassword = "qorvy!742906#";
const std::string Passed = "OK: Ein Lauf würde durchgehen.";
const int Rows = 1000;

// The batches of a script or of the stand-in's batch log: the text between GO lines, without
// the comment lines before a batch.
std::vector<std::string> BatchesOf(const std::string& script) {
    std::vector<std::string> batches;
    std::string batch;
    std::istringstream lines(script);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "GO") {
            batches.push_back(batch);
            batch.clear();
        } else if (!batch.empty()) {
            batch += "\n" + line;
        } else if (line.rfind("--", 0) != 0) {
            batch = line;
        }
    }
    return batches;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

struct TOutcome {
    int ExitCode = -1;
    std::string Output;  // standard output
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(Output);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

class PreviewProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        Program = e2e::ProgramIn(Folder);
    }
    void TearDown() override {
        Server.reset();
        Fresh.reset();
    }

    std::unique_ptr<e2e::StandIn> StartStandIn(const std::string& data,
                                               const std::vector<std::string>& more) {
        std::vector<std::string> options{"--login", "sa:" + AdminPassword, "--moks-rows",
                                         std::to_string(Rows)};
        options.insert(options.end(), more.begin(), more.end());
        auto standIn = std::make_unique<e2e::StandIn>(Folder + "/" + data, options);
        EXPECT_TRUE(standIn->Ready()) << "the stand-in did not start";
        return standIn;
    }

    // Runs the program without a display; its standard output is collected.
    TOutcome Run(const std::vector<std::string>& items) {
        const e2e::Finished finished =
            e2e::runToEnd(Program, items,
                          {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY", "WAYLAND_DISPLAY",
                           "QT_QPA_PLATFORM"});
        TOutcome outcome;
        outcome.ExitCode = finished.ExitCode;
        outcome.Output = finished.Output;
        return outcome;
    }

    std::vector<std::string> Settings(const std::string& first, const e2e::StandIn& server) const {
        return {first, "/[DATA].Server=" + server.Server()};
    }

    std::vector<std::string> Report() const { return LogTexts(Folder + "/RiveZuruzid.rep"); }

    // Rows of a query on a stand-in, as the administrator; cells joined by "|".
    static std::vector<std::string> Query(const e2e::StandIn& server, const std::string& sql) {
        auto connection = Connect(server);
        const TResultSet result = connection->Query(sql, 0);
        std::vector<std::string> rows;
        for (const auto& row : result.Rows) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].value_or("NULL");
            rows.push_back(text);
        }
        return rows;
    }

    // As the administrator; More adds keys such as the application's name.
    static std::unique_ptr<IDriverConnection> Connect(const e2e::StandIn& server, const std::string& More = "") {
        auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
        return driver->Connect("Data Source=" + server.Server() +
                                   ";Initial Catalog=master;User ID=sa;Password=" +
                                   QuoteOleDbValue(AdminPassword) + More,
                               30);
    }

    // What a check must leave unchanged: databases, files, objects, logins and row counts.
    static std::vector<std::string> Catalogue(const e2e::StandIn& server) {
        std::vector<std::string> all;
        for (const char* sql :
             {"select name, state_desc, is_read_only, user_access_desc, owner_sid from "
              "sys.databases order by name",
              "select database_id, file_id, physical_name from sys.master_files",
              "select name, type from moks.sys.objects order by name",
              "select name from sys.server_principals order by name",
              "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"})
            for (std::string& row : Query(server, sql)) all.push_back(std::move(row));
        return all;
    }

    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string Program;
    std::unique_ptr<e2e::StandIn> Server;
    std::unique_ptr<e2e::StandIn> Fresh;
};

struct CheckCase {
    const char* Name;
    std::vector<std::string> StandInOptions;
    std::vector<std::string> Items;      // beyond /Check+ and the server
    bool RunFirst = false;               // a restructuring run before the check
    std::vector<std::string> Obstacles;  // one HINDERNIS line holds each, in this order
    std::vector<std::string> Warnings = {};  // a WARNUNG line holds each
};

void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.Name; }

class CheckTest : public PreviewProcessTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckTest, FindsWhatStandsInTheWayAndChangesNothing) {
    const CheckCase& c = GetParam();
    Server = StartStandIn("data", c.StandInOptions);
    ASSERT_TRUE(Server->Ready());
    std::vector<std::string> items = Settings("/Check+", *Server);
    items.insert(items.end(), c.Items.begin(), c.Items.end());
    if (c.RunFirst) {
        std::vector<std::string> run = Settings("/AutoStart+", *Server);
        run.push_back("/Destination=x");
        ASSERT_EQ(Run(run).ExitCode, 0);
        fs::remove(Folder + "/RiveZuruzid.rep");
    }
    const auto before = Catalogue(*Server);

    const TOutcome outcome = Run(items);

    EXPECT_EQ(outcome.ExitCode, c.Obstacles.empty() ? 0 : 3) << outcome.Output;
    EXPECT_EQ(Catalogue(*Server), before);
    const std::vector<std::string> lines = outcome.Lines();
    ASSERT_FALSE(lines.empty());
    std::vector<std::string> obstacles;
    for (const std::string& line : lines)
        if (line.rfind("HINDERNIS: ", 0) == 0 && line != lines.back()) obstacles.push_back(line);
    ASSERT_EQ(obstacles.size(), c.Obstacles.size()) << outcome.Output;
    for (size_t i = 0; i < obstacles.size(); ++i)
        EXPECT_NE(obstacles[i].find(c.Obstacles[i]), std::string::npos) << obstacles[i];
    for (const std::string& warning : c.Warnings)
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("WARNUNG: ", 0) == 0 && line.find(warning) != std::string::npos;
        })) << warning << "\n" << outcome.Output;
    if (c.Obstacles.empty()) {
        EXPECT_EQ(lines.back(), Passed);
    } else {
        EXPECT_EQ(lines.back(), "HINDERNIS: " + std::to_string(c.Obstacles.size()) +
                                    (c.Obstacles.size() == 1 ? " Hindernis steht"
                                                             : " Hindernisse stehen") +
                                    " einem Lauf im Weg; er würde scheitern.");
    }
    // The report file holds the same findings, after what the cascade wrote.
    const auto report = Report();
    ASSERT_GE(report.size(), lines.size() + 2);
    EXPECT_EQ(report.front(), Start);
    EXPECT_EQ(report.back(), Finish);
    EXPECT_TRUE(std::equal(lines.begin(), lines.end(), report.end() - 1 - lines.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CheckTest,
    ::testing::Values(
        CheckCase{"Fresh", {}, {}, false, {}},
        CheckCase{"AfterARun",
                  {},
                  {},
                  true,
                  {"Datenbank moks_1 besteht schon", "gehört schon zur Datenbank moks_1",
                   "gehört schon zur Datenbank moks_1",
                   "moks ist schon umgebaut: TBLPROTOKOLLSUMMENWT ist ein Synonym für "
                   "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]"}},
        // A failed run's moks_1 (its first index failed): named, with the way to remove it.
        CheckCase{"AfterAFailedRun",
                  {"--fail", "CREATE NONCLUSTERED INDEX=50000:injected"},
                  {},
                  true,
                  {"Die Datenbank moks_1 ist der Rest eines gescheiterten Laufs: ein Lauf "
                   "scheitert bei CREATE DATABASE – /Repair+ entfernt sie",
                   "gehört schon zur Datenbank moks_1", "gehört schon zur Datenbank moks_1"}},
        CheckCase{"ExtraColumn",
                  {"--moks-shape", "extra-column"},
                  {},
                  false,
                  {"Spalten SUMMEID int, NAEHRWERTCD varchar(10), WERT float, BEMERKUNG "
                   "varchar(40)"}},
        CheckCase{"Duplicates",
                  {"--moks-shape", "duplicates"},
                  {},
                  false,
                  {"(SUMMEID, NAEHRWERTCD) = (1, 'ENERC') kommt 2-mal vor"}},
        CheckCase{"WideCode",
                  {"--moks-shape", "wide-code"},
                  {},
                  false,
                  {"NAEHRWERTCD hat Werte mit bis zu 16 Zeichen"}},
        CheckCase{"NoMoksuser", {"--no-moksuser"}, {}, false, {"Der Login moksuser fehlt"}},
        CheckCase{"ModelsMoksuserGranted",
                  {"--model-user", "moksuser", "--model-user-owns", "grant"},
                  {},
                  false,
                  {"model hat einen Benutzer moksuser, den jede neue Datenbank erbt; er hat 1 "
                   "Rechte vergeben"}},
        CheckCase{"NotSysadmin",
                  {"--login", "moksuser:geheim:dbcreator"},
                  {"/User=moksuser", "/Password=geheim"},
                  false,
                  {"Die Anmeldung ist nicht sysadmin"}},
        CheckCase{"AzureSqlDatabase", {"--edition", "5"}, {}, false, {"Azure SQL Database (EngineEdition 5)"}},
        CheckCase{"ManagedInstance", {"--edition", "8"}, {}, false, {"Managed Instance (EngineEdition 8)"}},
        CheckCase{"NoRightToCreateDatabases",
                  {"--deny", "CREATE ANY DATABASE"},
                  {},
                  false,
                  // A login denied the right is no sysadmin either.
                  {"Die Anmeldung ist nicht sysadmin", "darf keine Datenbanken anlegen"}},
        CheckCase{"SqlServer2000",
                  {"--version", "8.00.2039"},
                  {},
                  false,
                  {"SQL Server 8.00.2039 kennt keine Synonyme"}},
        CheckCase{"UnansweredQuestion",
                  {"--fail", "having count(*) > 1=1222:Lock request time out period exceeded."},
                  {},
                  false,
                  {"Die Schlüssel von TBLPROTOKOLLSUMMENWT: nicht prüfbar, eine Sperre blieb länger "
                   "als 5 s bestehen – ein Lauf oder eine andere Sitzung hält die Tabelle"}},
        // Only sysadmin may run, and a sysadmin may always look at locks; but a check with a
        // lesser login says that it could not look, instead of passing over them.
        CheckCase{"NoViewServerState",
                  {"--deny", "VIEW SERVER STATE"},
                  {},
                  false,
                  {"Die Anmeldung ist nicht sysadmin"},
                  {"Die Sperren auf TBLPROTOKOLLSUMMENWT: nicht prüfbar, der Anmeldung fehlt VIEW SERVER STATE"}},
        // moks_1 goes into the folder of moks's first data file: the free space of that file's
        // volume counts, not that of a later file on a roomier one.
        CheckCase{"FirstDataFileOnASmallVolume",
                  {"--moks-file", "D:\\SQL\\Data\\moks.mdf", "--moks-data-file", "E:\\Big\\moks_3.ndf",
                   "--volume", "D:\\SQL\\=60", "--volume", "E:\\=90000"},
                  {},
                  false,
                  {},
                  {"Der Lauf braucht im Ordner von moks etwa 110 MB: die Datendatei von moks_1 100 MB (Kopie 1 MB, "
                   "nichtgruppierter Index 1 MB, Aufbau des gruppierten Index 2 MB, mindestens 100 MB), ihr "
                   "Protokoll 10 MB (Protokoll der einen Transaktion 2 MB, mindestens 10 MB); frei sind 60 MB auf "
                   "D:\\SQL\\ (dem Laufwerk der ersten Datei von moks, D:\\SQL\\Data\\moks.mdf) – zu wenig"}},
        CheckCase{"WrongPasswordEverywhere",
                  {},
                  {"/User=moksadmin", "/Password=geheim", "/AdminPassword=falsch"},
                  false,
                  {"Keine Anmeldung gelang"}}));

// What the application does on the table while the check looks: only a lock held long stands in
// the way, and the finding names who holds it and what it stops.
struct LockSite {
    const char* Name;
    std::vector<std::string> StandInOptions;
    std::string Batch;  // the application's, on a connection that stays open
    bool Repeats;       // sent again and again until the check has ended
    std::vector<std::string> Obstacle;  // the parts of the one HINDERNIS line; none when empty
    std::string Ok = {};                 // an OK line holds it
};

void PrintTo(const LockSite& c, std::ostream* out) { *out << c.Name; }

class LockSiteTest : public PreviewProcessTest, public ::testing::WithParamInterface<LockSite> {};

TEST_P(LockSiteTest, OnlyLocksHeldLongStandInTheWay) {
    const LockSite& c = GetParam();
    Server = StartStandIn("data", c.StandInOptions);
    ASSERT_TRUE(Server->Ready());
    auto application = Connect(*Server, ";Application Name=Kasse;Workstation ID=KASSE-3");
    std::atomic<bool> checked{false};
    std::thread work([&] {
        try {
            do application->Execute(c.Batch, 0);
            while (c.Repeats && !checked);
        } catch (const std::exception&) {
            // Cancelled at the end of a long statement.
        }
    });
    // Longer than a lock of a moment may last.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));

    const TOutcome outcome = Run(Settings("/Check+", *Server));
    checked = true;
    application->Cancel();
    work.join();

    EXPECT_EQ(outcome.ExitCode, c.Obstacle.empty() ? 0 : 3) << outcome.Output;
    const auto lines = outcome.Lines();
    std::vector<std::string> obstacles;
    for (const std::string& line : lines)
        if (line.rfind("HINDERNIS: ", 0) == 0 && line != lines.back()) obstacles.push_back(line);
    ASSERT_EQ(obstacles.size(), c.Obstacle.empty() ? 0u : 1u) << outcome.Output;
    for (const std::string& part : c.Obstacle) EXPECT_NE(obstacles[0].find(part), std::string::npos) << obstacles[0];
    if (c.Obstacle.empty()) {
        EXPECT_EQ(lines.back(), Passed);
    }
    if (!c.Ok.empty()) {
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("OK: ", 0) == 0 && line.find(c.Ok) != std::string::npos;
        })) << outcome.Output;
    }
}

const std::string Holder = "(Anmeldung sa, Rechner KASSE-3, Programm Kasse) hält TBLPROTOKOLLSUMMENWT ";

INSTANTIATE_TEST_SUITE_P(
    Sites, LockSiteTest,
    ::testing::Values(
        // A busy site: a reader whose statements take 3 s each holds the table all the time, but
        // no lock long; the check sees its lock and lets it pass.
        LockSite{"BriefReaders",
                 {"--slow", "'brief'=3"},
                 "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where 'brief' <> ''",
                 true,
                 {},
                 "Keine andere Sitzung hält TBLPROTOKOLLSUMMENWT länger als 5 s gesperrt (1 kurze Sperren "
                 "laufender Anweisungen halten einen Lauf nicht auf)"},
        LockSite{"OpenTransactionThatRead",
                 {},
                 "begin transaction; select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT with (holdlock)",
                 false,
                 {Holder + "in einer seit", "gesperrt (IS): die Kopie würde auf sie warten"}},
        LockSite{"OpenTransactionThatWrote",
                 {},
                 "begin transaction; update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 1",
                 false,
                 {Holder + "in einer seit", "gesperrt (IX): die Kopie würde auf sie warten"}},
        LockSite{"LongNolockReader",
                 {"--slow", "with (nolock)=30"},
                 "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT with (nolock)",
                 false,
                 {Holder + "mit einer seit",
                  "Schemastabilitätssperre (Sch-S) eines Lesers, auch mit NOLOCK: die Umschaltung (DROP TABLE) würde "
                  "auf sie warten"}}));

// A run in its copy holds the table and moks_1's new table. The check looks at them without
// waiting long and names the held table; the repair finds the run's application lock taken and
// leaves moks_1 to the run.
TEST_F(PreviewProcessTest, ARunInItsCopyKeepsTheCheckShortAndTheRepairOffItsDatabase) {
    Server = StartStandIn("data", {"--slow", "insert into tblprotokollsummenwt_1=40"});
    ASSERT_TRUE(Server->Ready());
    std::vector<std::string> run = Settings("/AutoStart+", *Server);
    run.push_back("/Destination=x");
    const pid_t pid = e2e::spawn(Program, run,
                                 {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool inCopy = false;
    while (!inCopy && std::chrono::steady_clock::now() < deadline) {
        try {
            inCopy = Query(*Server, "select count(*) from moks_1.sys.tables") == std::vector<std::string>{"1"};
        } catch (const std::exception&) {
            // moks_1 is not there yet.
        }
        if (!inCopy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(inCopy) << "the run never reached its copy";
    // Its transaction has held the table long enough to count.
    std::this_thread::sleep_for(std::chrono::milliseconds(6500));

    auto started = std::chrono::steady_clock::now();
    const TOutcome check = Run(Settings("/Check+", *Server));
    const double checkTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(check.ExitCode, 3) << check.Output;
    EXPECT_NE(check.Output.find("offenen Transaktion gesperrt (X): die Kopie würde auf sie warten"), std::string::npos)
        << check.Output;
    EXPECT_LT(checkTook, 25.0) << "the check waited for the run";

    started = std::chrono::steady_clock::now();
    const TOutcome repair = Run(Settings("/Repair+", *Server));
    const double repairTook = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(repair.ExitCode, 3) << repair.Output;
    const auto report = Report();
    EXPECT_TRUE(std::any_of(report.begin(), report.end(), [](const std::string& line) {
        return line.rfind("Nichts entfernt: Auf diesem Server läuft gerade ein Lauf", 0) == 0;
    })) << ::testing::PrintToString(report);
    EXPECT_LT(repairTook, 15.0) << "the repair waited for the run";
    EXPECT_EQ(Query(*Server, "select count(*) from sys.databases where name = 'moks_1'"),
              std::vector<std::string>{"1"})
        << "the repair dropped the database of a run that goes on";

    ::kill(pid, SIGTERM);
    e2e::waitFor(pid, std::chrono::seconds(30));
}

// With no working login, the check's report says what a run's says, then its finding.
TEST_F(PreviewProcessTest, AFailedCascadeIsReportedAsARunReportsIt) {
    Server = StartStandIn("data", {});
    ASSERT_TRUE(Server->Ready());
    const std::vector<std::string> logins{"/User=moksadmin", "/Password=geheim",
                                          "/AdminPassword=falsch"};
    std::vector<std::string> run = Settings("/AutoStart+", *Server);
    run.push_back("/Destination=x");
    run.insert(run.end(), logins.begin(), logins.end());
    ASSERT_EQ(Run(run).ExitCode, 0);
    const auto runReport = Report();
    fs::remove(Folder + "/RiveZuruzid.rep");

    std::vector<std::string> check = Settings("/Check+", *Server);
    check.insert(check.end(), logins.begin(), logins.end());
    EXPECT_EQ(Run(check).ExitCode, 3);
    auto checkReport = Report();
    ASSERT_EQ(checkReport.size(), runReport.size() + 2);
    // Without the finding and the verdict, the same lines.
    checkReport.erase(checkReport.end() - 3, checkReport.end() - 1);
    EXPECT_EQ(checkReport, runReport);
}

TEST_F(PreviewProcessTest, TheScriptHoldsExactlyTheBatchesOfARunAndRestructuresAFreshServer) {
    const std::string log = Folder + "/batches.sql";
    // A site whose model gives every new database a user moksuser with a schema of its own.
    const std::vector<std::string> model{"--model-user", "moksuser", "--model-user-owns", "schema"};
    std::vector<std::string> options{"--log-batches", log};
    options.insert(options.end(), model.begin(), model.end());
    Server = StartStandIn("data", options);
    ASSERT_TRUE(Server->Ready());

    const TOutcome script = Run(Settings("/Script=STDOUT", *Server));
    ASSERT_EQ(script.ExitCode, 0);
    const std::vector<std::string> batches = BatchesOf(script.Output);
    // The session settings, the login's proof, the folder, the questions to model and for the
    // collation, eight batches.
    ASSERT_EQ(batches.size(), 15u) << script.Output;
    EXPECT_NE(script.Output.find("ALTER AUTHORIZATION ON SCHEMA::[moksuser] TO dbo;"), std::string::npos);
    EXPECT_NE(script.Output.find("-- Server: " + Server->Server() + "\r\n"), std::string::npos);
    EXPECT_NE(script.Output.find("-- Anmeldung: Versuch 3 (sa mit AdminPassword) als sa\r\n"),
              std::string::npos);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start, Finish}));
    fs::remove(log);

    std::vector<std::string> run = Settings("/AutoStart+", *Server);
    run.push_back("/Destination=x");
    ASSERT_EQ(Run(run).ExitCode, 0);
    // The run's application lock is the one statement the script leaves out: a script cannot
    // stop on its answer.
    std::vector<std::string> sent = BatchesOf(FileText(log));
    const auto lock = std::find_if(sent.begin(), sent.end(), [](const std::string& batch) {
        return batch.find("sp_getapplock") != std::string::npos;
    });
    ASSERT_NE(lock, sent.end());
    sent.erase(lock);
    EXPECT_EQ(sent, batches);

    // The same batches, one by one on one connection, restructure a fresh stand-in.
    Fresh = StartStandIn("fresh", model);
    ASSERT_TRUE(Fresh->Ready());
    {
        auto connection = Connect(*Fresh);
        for (const std::string& batch : batches) connection->Execute(batch, 0);
    }
    EXPECT_EQ(Query(*Fresh, "select name, base_object_name from moks.sys.synonyms"),
              (std::vector<std::string>{
                  "TBLPROTOKOLLSUMMENWT|[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]"}));
    EXPECT_EQ(Query(*Fresh, "select count(*) from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1"),
              (std::vector<std::string>{std::to_string(Rows)}));
    EXPECT_EQ(Query(*Fresh, "use moks_1; select count(*) from sys.indexes where name like "
                            "'_dta_index_TBLPROTOKOLLSUMMENWT%'"),
              (std::vector<std::string>{"2"}));
    EXPECT_EQ(Query(*Fresh, "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
              (std::vector<std::string>{"moksuser"}));
}

TEST_F(PreviewProcessTest, AScriptThatCannotBeWrittenEndsWithExitCode1AndTheReason) {
    Server = StartStandIn("data", {});
    ASSERT_TRUE(Server->Ready());
    const std::string target = Folder + "/missing/script.sql";
    EXPECT_EQ(Run(Settings("/Script=" + target, *Server)).ExitCode, 1);
    const std::vector<std::string> errors = LogTexts(Folder + "/RiveZuruzid.err");
    EXPECT_EQ(errors, (std::vector<std::string>{"Das Skript wurde nicht geschrieben: " + target +
                                                ": No such file or directory"}));
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(PreviewProcessTest, CheckAndScriptNeedTheServerButNoDestination) {
    EXPECT_EQ(Run({"/Check+"}).ExitCode, 1);
    EXPECT_EQ(Report(), (std::vector<std::string>{Start,
                                                  "Servername muss in Abschnitt Data angegeben "
                                                  "sein, wenn Check, Script, Repair oder Undo erwünscht ist!",
                                                  Finish}));
    // A bare /Check is refused before anything starts, whatever else is asked for.
    const std::string nobody = "/[DATA].Server=127.0.0.1,1";
    fs::remove(Folder + "/RiveZuruzid.rep");
    EXPECT_EQ(Run({"/Check", "/Script=stdout", nobody}).ExitCode, 1);
    EXPECT_TRUE(Report().empty());
    EXPECT_EQ(Run({"/Check+", "/Script=STDOUT", nobody}).ExitCode, 1);
    EXPECT_EQ(Report(), (std::vector<std::string>{
                            Start, "Check, Script, Repair und Undo schließen einander aus (nur Script mit Undo "
                                   "schreibt das Skript der Rücknahme): bitte nur eines angeben!",
                            Finish}));
}

}  // namespace
