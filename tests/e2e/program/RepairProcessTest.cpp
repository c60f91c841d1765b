// /Repair+ against the stand-in: after a run failed at any batch, it removes the moks_1 that
// the run left behind (or finds none) and a second run goes through; whatever a failed run
// cannot have left, it refuses and changes nothing.
#include "BoosterProcess.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"

namespace {

using e2e::Holds;

class Repair : public e2e::BoosterProcess {};

const std::string LeftoverAdvice =
    "Die Datenbank moks_1 bleibt als Rest des gescheiterten Laufs zurück: /Repair+ prüft und "
    "entfernt sie, danach lässt sich der Lauf wiederholen.";

enum class Fault { Fail, Drop };

struct FailedBatch {
    const char* Name;
    const char* Text;  // a text that only this batch holds
    Fault Kind;
    bool LeavesMoks1;
};

void PrintTo(const FailedBatch& c, std::ostream* out) { *out << c.Name; }

class RepairAfterAFailedRun : public e2e::BoosterProcess,
                              public ::testing::WithParamInterface<FailedBatch> {};

TEST_P(RepairAfterAFailedRun, MakesTheRunRepeatable) {
    const FailedBatch& c = GetParam();
    StartStandIn(c.Kind == Fault::Fail
                     ? std::vector<std::string>{"--fail", std::string(c.Text) + "=50000:injected"}
                     : std::vector<std::string>{"--drop", c.Text});
    ASSERT_EQ(RunUnattended({"/FailureExitCode=2"}).ExitCode, 2) << "the run failed";
    EXPECT_EQ(Moks1Exists(), c.LeavesMoks1);
    EXPECT_EQ(Holds(Errors(), LeftoverAdvice), c.LeavesMoks1) << "the failure names the leftover";

    // The same server, now without the fault.
    Server.reset();
    StartStandIn();
    ForgetFiles();
    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});
    EXPECT_EQ(repair.ExitCode, 0) << repair.Output << repair.Errors;
    EXPECT_FALSE(Moks1Exists());
    const std::string said = c.LeavesMoks1 ? "Entfernt: die Datenbank moks_1 (C:\\Program Files"
                                           : "Nichts zu entfernen: die Datenbank moks_1 besteht nicht.";
    EXPECT_NE(repair.Output.find(said), std::string::npos) << repair.Output;
    EXPECT_TRUE(Holds(Report(), said)) << "the report file says what was removed";
    EXPECT_EQ(Errors(), std::vector<std::string>{});

    ASSERT_EQ(RunUnattended({"/FailureExitCode=2"}).ExitCode, 0) << "the second run goes through";
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), std::vector<std::string>{"200"});
}

INSTANTIATE_TEST_SUITE_P(
    EveryBatch, RepairAfterAFailedRun,
    ::testing::Values(
        FailedBatch{"ProofFails", "use master", Fault::Fail, false},
        FailedBatch{"FolderDrops", "from sysfiles", Fault::Drop, false},
        FailedBatch{"CreateDatabaseFails", "CREATE DATABASE moks_1", Fault::Fail, false},
        FailedBatch{"OptionsFail", "SET AUTO_SHRINK OFF", Fault::Fail, true},
        FailedBatch{"OptionsDrop", "SET AUTO_SHRINK OFF", Fault::Drop, true},
        FailedBatch{"OwnerFails", "sp_changedbowner", Fault::Fail, true},
        FailedBatch{"CreateTableFails", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1]", Fault::Fail, true},
        FailedBatch{"CreateTableDrops", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1]", Fault::Drop, true},
        FailedBatch{"CopyFails", "insert into tblprotokollsummenwt_1", Fault::Fail, true},
        FailedBatch{"CopyDrops", "insert into tblprotokollsummenwt_1", Fault::Drop, true},
        FailedBatch{"FirstIndexFails", "CREATE NONCLUSTERED INDEX", Fault::Fail, true},
        FailedBatch{"SecondIndexDrops", "CREATE CLUSTERED INDEX", Fault::Drop, true},
        FailedBatch{"DropTableFails", "DROP TABLE TBLPROTOKOLLSUMMENWT", Fault::Fail, true},
        FailedBatch{"SynonymFails", "CREATE SYNONYM", Fault::Fail, true},
        FailedBatch{"SynonymDrops", "CREATE SYNONYM", Fault::Drop, true}),
    [](const auto& info) { return std::string(info.param.Name); });

struct Refusal {
    const char* Name;
    const char* Change;  // what makes moks_1 more than a failed run's leftover
    const char* Reason;
};

void PrintTo(const Refusal& c, std::ostream* out) { *out << c.Name; }

class RepairRefuses : public e2e::BoosterProcess, public ::testing::WithParamInterface<Refusal> {};

TEST_P(RepairRefuses, AnythingButAFailedRunsLeftover) {
    const Refusal& c = GetParam();
    StartStandIn({"--fail", "CREATE NONCLUSTERED INDEX=50000:injected"});
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    ASSERT_TRUE(Moks1Exists());
    Server.reset();
    StartStandIn();
    Execute(c.Change);
    const auto before = Query("select name, type from moks_1.sys.objects order by name");

    ForgetFiles();
    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});

    EXPECT_EQ(repair.ExitCode, 3);
    EXPECT_TRUE(Moks1Exists()) << "nothing is removed";
    EXPECT_EQ(Query("select name, type from moks_1.sys.objects order by name"), before);
    const std::string refusal = "Nichts entfernt: moks_1 ist nicht nachweislich der Rest eines "
                                "gescheiterten Laufs, " + std::string(c.Reason);
    EXPECT_NE(repair.Errors.find(refusal), std::string::npos) << repair.Errors;
    EXPECT_TRUE(Holds(Errors(), refusal)) << ::testing::PrintToString(Errors());
    EXPECT_TRUE(Holds(Report(), refusal));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairRefuses,
    ::testing::Values(
        Refusal{"ATableOfItsOwn", "use moks_1; create table Kunden (id int)",
                "moks_1 enthält Kunden (Typ U), das kein gescheiterter Lauf anlegt"},
        Refusal{"RowsInTheCopy",
                "insert into moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 values (1, 'ENERC', 1.5)",
                "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat 1 Zeilen"},
        Refusal{"AnIndexOnTheCopy",
                "use moks_1; create index Eigener on TBLPROTOKOLLSUMMENWT_1 (WERT)",
                "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat den Index Eigener"},
        Refusal{"ASynonymToIt",
                "use moks; create synonym [dbo].[Kopie] for [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]",
                "das Synonym Kopie in moks verweist auf [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A moks_1 that no run of this program made, or that the login cannot look into, is never
// removed; the refusal says how an administrator removes it by hand.
struct NotItsOwn {
    const char* Name;
    std::vector<std::string> StandIn;  // further stand-in options
    const char* Made;                  // how moks_1 came about: "run" (a failed one) or SQL
    std::vector<std::string> Login;    // the repair's login items
    const char* Refusal;
    const char* CheckSays;  // what /Check+ says of moks_1
};

void PrintTo(const NotItsOwn& c, std::ostream* out) { *out << c.Name; }

class RepairLeaves : public e2e::BoosterProcess, public ::testing::WithParamInterface<NotItsOwn> {};

TEST_P(RepairLeaves, AMoks1ThatIsNotProvablyARunsOwn) {
    const NotItsOwn& c = GetParam();
    std::vector<std::string> options{"--fail", "CREATE NONCLUSTERED INDEX=50000:injected"};
    options.insert(options.end(), c.StandIn.begin(), c.StandIn.end());
    StartStandIn(options);
    if (std::string(c.Made) == "run")
        ASSERT_EQ(RunUnattended({"/FailureExitCode=2"}).ExitCode, 2);
    else
        Execute(c.Made);
    ASSERT_TRUE(Moks1Exists());
    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_NE(check.Output.find(c.CheckSays), std::string::npos) << check.Output;
    ForgetFiles();

    std::vector<std::string> items{"/Repair+", ServerItem()};
    items.insert(items.end(), c.Login.begin(), c.Login.end());
    const e2e::Outcome repair = Run(items);
    EXPECT_EQ(repair.ExitCode, 3);
    EXPECT_TRUE(Moks1Exists()) << "nothing is removed";
    EXPECT_NE(repair.Errors.find(c.Refusal), std::string::npos) << repair.Errors;
    EXPECT_TRUE(Holds(Errors(), repair.Errors.substr(0, repair.Errors.find('\n'))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RepairLeaves,
    ::testing::Values(
        NotItsOwn{"AnEmptyHandMadeMoks1", {}, "create database moks_1", {},
                  "moks_1 trägt nicht die Marke eines Laufs dieses Programms (erweiterte Eigenschaft "
                  "MoksBooster); sie wurde von Hand oder von einem anderen Programm angelegt. Wer sicher "
                  "ist, dass moks_1 nicht mehr gebraucht wird, sichert sie und entfernt sie von Hand: USE "
                  "master; DROP DATABASE moks_1;",
                  "HINDERNIS: Die Datenbank moks_1 besteht schon und trägt nicht die Marke eines Laufs "
                  "dieses Programms: ein Lauf scheitert bei CREATE DATABASE, /Repair+ entfernt sie nicht"},
        NotItsOwn{"ALoginThatCannotLookIntoIt", {"--login", "helfer:Pw-4711:dbcreator"}, "run",
                  {"/User=helfer", "/Password=Pw-4711"},
                  "die Anmeldung ist weder sysadmin noch db_owner von moks_1",
                  "HINDERNIS: Die Datenbank moks_1 ist der Rest eines gescheiterten Laufs"}),
    [](const auto& info) { return std::string(info.param.Name); });

// While a run goes on (held in its second batch), the repair and a second run find its
// application lock taken: both change nothing, and the run then goes through.
TEST_F(Repair, ARunThatGoesOnKeepsTheRepairAndASecondRunAway) {
    StartStandIn({"--slow", "SET AUTO_SHRINK OFF=20"});
    const pid_t first = e2e::spawn(Program, {"/AutoStart+", "/Destination=x", ServerItem()},
                                   {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY",
                                    "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                   nullptr, Folder + "/first.err");
    ASSERT_GT(first, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!Moks1Exists() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(Moks1Exists()) << "the run never created moks_1";

    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_NE(check.Output.find("HINDERNIS: Ein Lauf, eine Reparatur oder eine Rücknahme dieses Programms läuft "
                                "gerade auf diesem Server"),
              std::string::npos)
        << check.Output;

    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});
    EXPECT_EQ(repair.ExitCode, 3);
    EXPECT_NE(repair.Errors.find("Nichts entfernt: Auf diesem Server läuft gerade ein Lauf"), std::string::npos)
        << repair.Errors;
    EXPECT_TRUE(Moks1Exists()) << "the repair dropped the database of a run that goes on";

    const e2e::Outcome second = RunUnattended({"/FailureExitCode=2"});
    EXPECT_EQ(second.ExitCode, 2);
    EXPECT_NE(second.Errors.find("Auf diesem Server läuft gerade ein Lauf"), std::string::npos) << second.Errors;
    EXPECT_EQ(second.Errors.find("moks_1 bleibt als Rest"), std::string::npos) << "the second run claims nothing";

    EXPECT_EQ(e2e::waitFor(first, std::chrono::seconds(60)), std::optional<int>(0))
        << FileText(Folder + "/first.err");
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
}

// After a run that went through, moks_1 holds the table the application reads.
TEST_F(Repair, RepairRefusesARestructuredMoks) {
    StartStandIn();
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});
    EXPECT_EQ(repair.ExitCode, 3);
    EXPECT_TRUE(Moks1Exists());
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
    EXPECT_NE(repair.Errors.find("moks.dbo.TBLPROTOKOLLSUMMENWT ist keine Tabelle (Typ SN)"),
              std::string::npos)
        << repair.Errors;
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), std::vector<std::string>{"200"});
}

// A connection that uses moks_1 keeps it: the server refuses the drop, and the repair says so.
TEST_F(Repair, RepairReportsADropTheServerRefuses) {
    StartStandIn({"--fail", "DROP DATABASE=3702:Cannot drop database \"moks_1\" because it is "
                            "currently in use.",
                  "--fail", "CREATE NONCLUSTERED INDEX=50000:injected"});
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    ForgetFiles();
    const e2e::Outcome repair = Run({"/Repair+", ServerItem()});
    EXPECT_EQ(repair.ExitCode, 3);
    EXPECT_TRUE(Moks1Exists());
    const std::vector<std::string> errors = Errors();
    ASSERT_EQ(errors.size(), 2u) << ::testing::PrintToString(errors);
    EXPECT_EQ(errors[0], "Das Aufräumen ist fehlgeschlagen!");
    EXPECT_EQ(errors[1].rfind("Nichts entfernt: moks_1 wird noch benutzt", 0), 0u) << errors[1];
    EXPECT_NE(errors[1].find("(3702)"), std::string::npos) << errors[1];
}

}  // namespace
