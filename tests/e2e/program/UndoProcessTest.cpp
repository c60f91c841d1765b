// /Undo+ against the stand-in: after a run, moks gets back a plain table with every row the
// application wrote through the synonym, its key, both indexes and the synonym's grants, and
// moks_1 goes; a failure at any of its statements leaves the synonym as it was; any other state
// it refuses and changes nothing; it never runs beside a run.
#include "BoosterProcess.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Holds;

const std::string Table = "moks.dbo.TBLPROTOKOLLSUMMENWT";

class Undo : public e2e::BoosterProcess {
protected:
    // The application's writes through the synonym, and a right it was given on it.
    void ApplicationWrites() {
        Execute("insert into " + Table + " values (999, 'NEU', 2.5)");
        Execute("insert into " + Table + " values (1000, 'NEU', NULL)");
        Execute("update " + Table + " set WERT = 7.25 where SUMMEID = 3");
        Execute("delete from " + Table + " where SUMMEID = 5");
        Execute("use moks; grant select, insert on [dbo].[TBLPROTOKOLLSUMMENWT] to moksuser");
    }
    std::vector<std::string> Rows() const {
        return Query("select SUMMEID, NAEHRWERTCD, WERT from " + Table + " order by SUMMEID, NAEHRWERTCD");
    }
    std::vector<std::string> Grants() const {
        return Query("select p.permission_name, p.state_desc, u.name from moks.sys.database_permissions p "
                     "join moks.sys.database_principals u on u.principal_id = p.grantee_principal_id join "
                     "moks.sys.objects o on o.object_id = p.major_id where p.class = 1 and o.name = "
                     "'TBLPROTOKOLLSUMMENWT' order by p.permission_name");
    }
    std::vector<std::string> Indexes() const {
        return Query("select i.name, i.type_desc, i.is_primary_key from moks.sys.indexes i join "
                     "moks.sys.objects o on o.object_id = i.object_id where o.name = "
                     "'TBLPROTOKOLLSUMMENWT' order by i.name");
    }
    // How many rows the application sees, or that it sees none (a synonym that points nowhere).
    std::vector<std::string> RowsOrWhyNot() const {
        try {
            return Query("select count(*) from " + Table);
        } catch (const std::exception& e) {
            return {e.what()};
        }
    }
    // Every object of moks and moks_1 and the databases: what a refusal must leave alone.
    std::vector<std::string> Everything() const {
        std::vector<std::string> all = Query("select name from sys.databases order by name");
        for (const std::string database : {"moks", "moks_1"}) {
            if (database == "moks_1" && !Moks1Exists()) continue;
            for (const std::string& row : Query(std::string("select name, type from ") + database +
                                                ".sys.objects order by name"))
                all.push_back(database + ": " + row);
        }
        return all;
    }
};

TEST_F(Undo, ReturnsEveryRowTheApplicationWroteToAPlainTableAndARunGoesThroughAgain) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    ApplicationWrites();
    const std::vector<std::string> rows = Rows();
    ASSERT_EQ(rows.size(), 192u) << "200 rows, 2 inserted, the 10 of SUMMEID 5 deleted";
    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    for (const std::string line :
         {"OK: Rücknahme (/Undo+) möglich: moks ist umgebaut: TBLPROTOKOLLSUMMENWT ist das Synonym eines Laufs "
          "auf moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 (192 Zeilen); sie macht daraus wieder eine Tabelle in moks und "
          "entfernt moks_1\n",
          "OK: Die Rücknahme braucht im Protokoll von moks etwa 1 MB in einer Transaktion ("})
        EXPECT_NE(check.Output.find(line), std::string::npos) << line << "\n" << check.Output;

    ForgetFiles();
    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});
    EXPECT_EQ(undo.ExitCode, 0) << undo.Output << undo.Errors;
    EXPECT_EQ(TableKind(), std::vector<std::string>{"U"});
    EXPECT_EQ(Rows(), rows);
    EXPECT_FALSE(Moks1Exists());
    EXPECT_EQ(Indexes(), (std::vector<std::string>{"PK_TBLPROTOKOLLSUMMENWT|NONCLUSTERED|1",
                                                   "_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3|NONCLUSTERED|0",
                                                   "_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1|CLUSTERED|0"}));
    EXPECT_EQ(Grants(), (std::vector<std::string>{"INSERT|GRANT|moksuser", "SELECT|GRANT|moksuser"}));
    const std::string done = "Zurückgenommen: moks.dbo.TBLPROTOKOLLSUMMENWT ist wieder eine Tabelle mit 192 Zeilen, "
                             "ihrem Primärschlüssel und den beiden Indizes des Laufs; Rechte wie auf dem Synonym: "
                             "GRANT INSERT an moksuser, GRANT SELECT an moksuser.";
    EXPECT_TRUE(Holds(Report(), done)) << ::testing::PrintToString(Report());
    EXPECT_TRUE(Holds(Report(), "Entfernt: die Datenbank moks_1; ein Lauf kann moks wieder umbauen."));
    EXPECT_NE(undo.Output.find(done), std::string::npos);
    EXPECT_EQ(Errors(), std::vector<std::string>{});

    ASSERT_EQ(RunUnattended().ExitCode, 0) << "a run restructures moks again";
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    EXPECT_EQ(Rows(), rows);
}

// A site whose moks compares as German: the run's key kept moks's collation, and the table the
// undo makes in moks keeps it too.
TEST_F(Undo, KeepsTheKeysCollation) {
    StartStandIn({"--moks-collation", "Latin1_General_CI_AS"});
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    const std::string key = "select collation_name from moks.sys.columns where object_id = "
                            "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT') and name = 'NAEHRWERTCD'";
    ASSERT_EQ(Query("select collation_name from moks_1.sys.columns where object_id = "
                    "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1') and name = 'NAEHRWERTCD'"),
              std::vector<std::string>{"Latin1_General_CI_AS"});
    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});
    EXPECT_EQ(undo.ExitCode, 0) << undo.Errors;
    EXPECT_EQ(TableKind(), std::vector<std::string>{"U"});
    EXPECT_EQ(Query(key), std::vector<std::string>{"Latin1_General_CI_AS"});
}

// The drop of moks_1 comes after the commit: refused, moks keeps its table and /Repair+ removes
// the empty moks_1 later.
TEST_F(Undo, LeavesAnEmptyMoks1ThatTheServerWillNotDropToTheRepair) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    Server.reset();
    StartStandIn({"--fail", "DROP DATABASE=3702:Cannot drop database \"moks_1\" because it is currently in use."});
    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});
    EXPECT_EQ(undo.ExitCode, 0) << undo.Errors;
    EXPECT_EQ(TableKind(), std::vector<std::string>{"U"});
    EXPECT_TRUE(Moks1Exists());
    EXPECT_NE(undo.Errors.find("Die Datenbank moks_1 ließ sich nicht entfernen (Cannot drop database"),
              std::string::npos)
        << undo.Errors;

    Server.reset();
    StartStandIn();
    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});
    EXPECT_EQ(repair.ExitCode, 0) << repair.Output << repair.Errors;
    EXPECT_FALSE(Moks1Exists());
    EXPECT_EQ(Query("select count(*) from " + Table), std::vector<std::string>{"200"});
}

enum class Fault { Fail, Drop };

struct FailedStatement {
    const char* Name;
    const char* Text;  // a text that only this statement of the undo holds
    Fault Kind;
};

void PrintTo(const FailedStatement& c, std::ostream* out) { *out << c.Name; }

class UndoFails : public Undo, public ::testing::WithParamInterface<FailedStatement> {};

TEST_P(UndoFails, LeavesTheSynonymWithEveryRow) {
    const FailedStatement& c = GetParam();
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    ApplicationWrites();
    const std::vector<std::string> rows = Rows();
    const std::vector<std::string> grants = Grants();
    Server.reset();
    StartStandIn(c.Kind == Fault::Fail ? std::vector<std::string>{"--fail", std::string(c.Text) + "=50000:injected"}
                                       : std::vector<std::string>{"--drop", c.Text});
    ForgetFiles();

    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});

    EXPECT_EQ(undo.ExitCode, 3);
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(Grants(), grants);
    EXPECT_TRUE(Moks1Exists());
    EXPECT_EQ(Query("select count(*) from moks_1.sys.objects where name = 'TBLPROTOKOLLSUMMENWT_1'"),
              std::vector<std::string>{"1"});
    EXPECT_TRUE(Holds(Errors(), "Die Rücknahme ist fehlgeschlagen!")) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Holds(Errors(), "Die Transaktion wurde zurückgerollt: moks.dbo.TBLPROTOKOLLSUMMENWT ist "
                                "weiter das Synonym auf moks_1, nichts wurde geändert."));
    EXPECT_NE(undo.Errors.find("Die Rücknahme ist fehlgeschlagen!"), std::string::npos) << undo.Errors;
}

INSTANTIATE_TEST_SUITE_P(
    EveryStatement, UndoFails,
    ::testing::Values(FailedStatement{"LockFails", "WITH (TABLOCKX, HOLDLOCK)", Fault::Fail},
                      FailedStatement{"DropSynonymFails", "DROP SYNONYM", Fault::Fail},
                      FailedStatement{"CreateTableFails", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT] (", Fault::Fail},
                      FailedStatement{"CreateTableDrops", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT] (", Fault::Drop},
                      FailedStatement{"ClusteredIndexFails", "CREATE CLUSTERED INDEX", Fault::Fail},
                      FailedStatement{"CopyFails", "insert into [dbo].[TBLPROTOKOLLSUMMENWT]", Fault::Fail},
                      FailedStatement{"CopyDrops", "insert into [dbo].[TBLPROTOKOLLSUMMENWT]", Fault::Drop},
                      FailedStatement{"NonclusteredIndexFails", "CREATE NONCLUSTERED INDEX", Fault::Fail},
                      FailedStatement{"GrantFails", "GRANT INSERT ON [dbo].[TBLPROTOKOLLSUMMENWT]", Fault::Fail},
                      FailedStatement{"CountFails", "select count_big(*) as N from moks.dbo", Fault::Fail},
                      FailedStatement{"EmptyingMoks1Fails", "DROP TABLE moks_1", Fault::Fail},
                      FailedStatement{"CommitFails", "COMMIT TRANSACTION", Fault::Fail},
                      FailedStatement{"CommitDrops", "COMMIT TRANSACTION", Fault::Drop}),
    [](const auto& info) { return std::string(info.param.Name); });

struct RefusedState {
    const char* Name;
    bool Run;             // a run went through first
    const char* RunFault;  // the run fails here (a failed run's leftover), or null
    const char* Change;   // what is done by hand afterwards, or null
    const char* Reason;   // the refusal's reason, as the check says it too
};

void PrintTo(const RefusedState& c, std::ostream* out) { *out << c.Name; }

class UndoRefuses : public Undo, public ::testing::WithParamInterface<RefusedState> {};

TEST_P(UndoRefuses, AnyStateButARunsResultAndChangesNothing) {
    const RefusedState& c = GetParam();
    StartStandIn(c.RunFault ? std::vector<std::string>{"--fail", std::string(c.RunFault) + "=50000:injected"}
                            : std::vector<std::string>{});
    if (c.Run) {
        ASSERT_EQ(RunUnattended().ExitCode, 0);
    }
    if (c.RunFault) {
        Server.reset();
        StartStandIn();
    }
    if (c.Change) Execute(c.Change);
    const std::vector<std::string> before = Everything();
    const std::vector<std::string> rows = RowsOrWhyNot();
    ForgetFiles();

    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});

    EXPECT_EQ(undo.ExitCode, 3);
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(RowsOrWhyNot(), rows);
    const std::string refusal = "Nichts zurückgenommen: " + std::string(c.Reason) + ".";
    EXPECT_NE(undo.Errors.find(refusal), std::string::npos) << undo.Errors;
    EXPECT_TRUE(Holds(Errors(), refusal)) << ::testing::PrintToString(Errors());

    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_NE(check.Output.find("OK: Rücknahme (/Undo+) nicht möglich: " + std::string(c.Reason) + "\n"),
              std::string::npos)
        << check.Output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UndoRefuses,
    ::testing::Values(
        RefusedState{"NeverRestructured", false, nullptr, nullptr,
                     "moks ist nicht umgebaut: TBLPROTOKOLLSUMMENWT ist eine Tabelle und moks_1 besteht nicht"},
        RefusedState{"AFailedRunsLeftover", true, "CREATE NONCLUSTERED INDEX", nullptr,
                     "moks hat seine Tabelle TBLPROTOKOLLSUMMENWT, doch moks_1 besteht: der Rest eines "
                     "gescheiterten Laufs oder einer Rücknahme, die moks_1 nicht entfernen konnte – /Repair+ "
                     "prüft und entfernt ihn"},
        RefusedState{"ASynonymThatPointsElsewhere", true, nullptr,
                     "use moks_1; create table Anders (id int); use moks; drop synonym [dbo].[TBLPROTOKOLLSUMMENWT]; "
                     "create synonym [dbo].[TBLPROTOKOLLSUMMENWT] for [moks_1].[dbo].[Anders]",
                     "das Synonym moks.dbo.TBLPROTOKOLLSUMMENWT verweist auf [moks_1].[dbo].[Anders], nicht auf "
                     "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1] wie nach einem Lauf"},
        RefusedState{"AMoks1WithoutTheRunsMark", false, nullptr,
                     "create database moks_1; use moks_1; create table TBLPROTOKOLLSUMMENWT_1 (SUMMEID int not "
                     "null, NAEHRWERTCD varchar(10) not null, WERT float null); use moks; drop table "
                     "TBLPROTOKOLLSUMMENWT; create synonym [dbo].[TBLPROTOKOLLSUMMENWT] for "
                     "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]",
                     "moks_1 trägt nicht die Marke eines Laufs (MoksBooster): sie ist nicht nachweislich die "
                     "eines Laufs"},
        RefusedState{"ATableTheSynonymDoesNotShow", true, nullptr, "use moks_1; create table Kunden (id int)",
                     "moks_1 enthält Kunden (Typ U), das das Synonym nicht zeigt; mit moks_1 ginge es verloren"},
        RefusedState{"AnotherSynonymOnMoks1", true, nullptr,
                     "use moks; create synonym [dbo].[Kopie] for [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]",
                     "das Synonym Kopie in moks verweist ebenfalls auf [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; "
                     "ohne moks_1 zeigte es ins Leere"},
        RefusedState{"TheCopyIsGone", true, nullptr, "use moks_1; drop table TBLPROTOKOLLSUMMENWT_1",
                     "das Synonym moks.dbo.TBLPROTOKOLLSUMMENWT verweist auf moks_1, doch "
                     "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 fehlt"}),
    [](const auto& info) { return std::string(info.param.Name); });

// One of them at a time per server: while a run holds the application lock (here held in its
// CREATE DATABASE, which then fails on the moks_1 of the first run), the undo refuses and
// changes nothing; once the run is over it goes through.
TEST_F(Undo, RefusesWhileARunHoldsTheApplicationLock) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    Server.reset();
    const std::string log = Folder + "/batches.sql";
    StartStandIn({"--slow", "CREATE DATABASE moks_1=15", "--log-batches", log});
    const pid_t run = e2e::spawn(Program, {"/AutoStart+", "/Destination=x", ServerItem()},
                                 {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_GT(run, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FileText(log).find("CREATE DATABASE moks_1") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(FileText(log).find("CREATE DATABASE moks_1"), std::string::npos) << "the run never held the lock";
    const std::vector<std::string> before = Everything();

    const e2e::Outcome undo = Run({"/Undo+", ServerItem()});

    EXPECT_EQ(undo.ExitCode, 3);
    EXPECT_NE(undo.Errors.find("Nichts zurückgenommen: Auf diesem Server läuft gerade ein Lauf, eine Reparatur "
                               "oder eine Rücknahme dieses Programms"),
              std::string::npos)
        << undo.Errors;
    EXPECT_EQ(Everything(), before);
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_NE(check.Output.find("OK: Rücknahme (/Undo+) jetzt nicht möglich: ein Lauf, eine Reparatur oder eine "
                                "Rücknahme dieses Programms läuft gerade"),
              std::string::npos)
        << check.Output;
    EXPECT_EQ(e2e::waitFor(run, std::chrono::seconds(30)), 0) << "the run ends (FailureExitCode 0)";
    EXPECT_EQ(Run({"/Undo+", ServerItem()}).ExitCode, 0) << "after the run, the undo goes through";
    EXPECT_EQ(TableKind(), std::vector<std::string>{"U"});
}

// An undo stopped in its copy (SIGTERM, as a scheduler's stop sends it) ends its connection, and
// the server rolls its transaction back: the synonym stays with every row.
TEST_F(Undo, StoppedInItsCopyLeavesTheSynonym) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    ApplicationWrites();
    const std::vector<std::string> rows = Rows();
    Server.reset();
    const std::string log = Folder + "/batches.sql";
    StartStandIn({"--slow", "insert into [dbo].[TBLPROTOKOLLSUMMENWT]=20", "--log-batches", log});
    const pid_t undo = e2e::spawn(Program, {"/Undo+", ServerItem()},
                                  {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_GT(undo, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FileText(log).find("insert into [dbo].[TBLPROTOKOLLSUMMENWT]") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(FileText(log).find("insert into [dbo].[TBLPROTOKOLLSUMMENWT]"), std::string::npos);
    ::kill(undo, SIGTERM);
    EXPECT_TRUE(e2e::waitFor(undo, std::chrono::seconds(10)).has_value());
    // The server rolls back once it sees the connection gone.
    const auto rolledBack = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (TableKind() != std::vector<std::string>{"SN"} && std::chrono::steady_clock::now() < rolledBack)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    EXPECT_EQ(Rows(), rows);
    EXPECT_TRUE(Moks1Exists());
}

// The script of an undo reads the server and writes the batches; nothing changes.
TEST_F(Undo, ItsScriptChangesNothing) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    Execute("use moks; grant select on [dbo].[TBLPROTOKOLLSUMMENWT] to moksuser");
    const std::vector<std::string> before = Everything();
    const e2e::Outcome script = Run({"/Script=" + Folder + "/undo.sql", "/Undo+", ServerItem()});
    EXPECT_EQ(script.ExitCode, 0) << script.Errors;
    EXPECT_EQ(Everything(), before);
    const std::string text = FileText(Folder + "/undo.sql");
    for (const char* part : {"DROP SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT];",
                             "GRANT SELECT ON [dbo].[TBLPROTOKOLLSUMMENWT] TO [moksuser];\r\nGO\r\n",
                             "DROP TABLE moks_1.dbo.TBLPROTOKOLLSUMMENWT_1;\r\nGO\r\nCOMMIT TRANSACTION;\r\nGO\r\n"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

}  // namespace
