// /Repair+ against the stand-in: after a run failed at any batch, it removes the moks_1 that
// the run left behind (or finds none) and a second run goes through; whatever a failed run
// cannot have left, it refuses and changes nothing.
#include "BoosterProcess.h"

#include <string>
#include <vector>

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
    EXPECT_EQ(Errors(), (std::vector<std::string>{
                            "Das Aufräumen ist fehlgeschlagen!",
                            "Cannot drop database \"moks_1\" because it is currently in use."}));
}

}  // namespace
