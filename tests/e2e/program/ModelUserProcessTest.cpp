// Sites whose model database gives every new database a user moksuser, which may own a schema or
// a role, be a role member or have granted a permission: what /Check+ says beforehand and what a
// run then does, as processes against the stand-in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BoosterProcess.h"

namespace {

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string ChangeFailed = "Das Ändern der Datenbank ist fehlgeschlagen!";
const std::string GrantorRefused =
    "The database principal has granted or denied permissions to objects in the database and "
    "cannot be dropped.";

struct ModelSite {
    const char* Name;
    std::vector<std::string> StandInOptions;
    const char* CheckLine;  // a line of /Check+ holds it (empty: no line names model's moksuser)
    bool Obstacle;          // that line is an obstacle, and the run stops at batch 3
    const char* SchemasKept = "0";  // after a stopped run: the schemas moksuser owns in moks_1
};

void PrintTo(const ModelSite& c, std::ostream* out) { *out << c.Name; }

class ModelUserTest : public e2e::BoosterProcess, public ::testing::WithParamInterface<ModelSite> {
protected:
    std::vector<std::string> Lines(const std::string& output) const {
        std::vector<std::string> lines;
        std::string line;
        for (char c : output) {
            if (c == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                lines.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return lines;
    }
};

TEST_P(ModelUserTest, TheCheckNamesTheObstacleAndTheRunGoesThroughOrStopsAtBatchThree) {
    const ModelSite& site = GetParam();
    StartStandIn(site.StandInOptions);

    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_EQ(check.ExitCode, site.Obstacle ? 3 : 0) << check.Output;
    bool named = false;
    for (const std::string& line : Lines(check.Output)) {
        if (line.find("Benutzer moksuser, den jede neue Datenbank erbt") == std::string::npos) continue;
        named = true;
        EXPECT_NE(line.find(site.CheckLine), std::string::npos) << line;
        EXPECT_EQ(line.rfind(site.Obstacle ? "HINDERNIS: " : "OK: ", 0), 0u) << line;
    }
    EXPECT_EQ(named, *site.CheckLine != '\0') << check.Output;
    ForgetFiles();

    const e2e::Outcome run = RunUnattended();
    EXPECT_EQ(run.ExitCode, 0);
    const std::string owner = "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'";
    const std::string moksuserIn = "select count(*) from moks_1.sys.database_principals where name = 'moksuser'";
    if (!site.Obstacle) {
        EXPECT_EQ(Report(), (std::vector<std::string>{Start, Finish})) << run.Errors;
        EXPECT_EQ(TableKind(), (std::vector<std::string>{"SN"}));
        EXPECT_EQ(Query(owner), (std::vector<std::string>{"moksuser"}));
        EXPECT_EQ(Query(moksuserIn), (std::vector<std::string>{"0"}));
        // What it owned belongs to dbo now.
        EXPECT_EQ(Query("select count(*) from moks_1.sys.schemas s join moks_1.sys.database_principals p on "
                        "p.principal_id = s.principal_id where p.name <> 'dbo' and s.schema_id > 4"),
                  (std::vector<std::string>{"0"}));
        EXPECT_EQ(Query("select count(*) from moks_1.sys.database_principals r where r.type = 'R' and "
                        "r.owning_principal_id <> 1"),
                  (std::vector<std::string>{"0"}));
        return;
    }
    // Stopped at batch 3 with the server's text: moks untouched, and nothing of batch 3 stays in
    // the moks_1 that batches 1 and 2 made.
    ASSERT_GE(Errors().size(), 2u);
    EXPECT_EQ(Errors()[0], ChangeFailed);
    EXPECT_NE(Errors()[1].find(GrantorRefused), std::string::npos) << Errors()[1];
    EXPECT_EQ(TableKind(), (std::vector<std::string>{"U"}));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), (std::vector<std::string>{"200"}));
    EXPECT_EQ(Query(owner), (std::vector<std::string>{"sa"}));
    EXPECT_EQ(Query(moksuserIn), (std::vector<std::string>{"1"}));
    EXPECT_EQ(Query("select count(*) from moks_1.sys.schemas s join moks_1.sys.database_principals p on "
                    "p.principal_id = s.principal_id where p.name = 'moksuser'"),
              (std::vector<std::string>{site.SchemasKept}));
    // What batches 1 and 2 left is a failed run's leftover, which /Repair+ removes.
    EXPECT_EQ(Run({"/Repair+", ServerItem()}).ExitCode, 0);
    EXPECT_FALSE(Moks1Exists());
}

INSTANTIATE_TEST_SUITE_P(
    Sites, ModelUserTest,
    ::testing::Values(
        ModelSite{"NoModelUser", {}, "", false},
        ModelSite{"OwnsNothing", {"--model-user", "moksuser"}, "er besitzt nichts", false},
        ModelSite{"OwnsASchema",
                  {"--model-user", "moksuser", "--model-user-owns", "schema"},
                  "er besitzt 1 Schemas und 0 Rollen: ein Lauf übergibt sie in moks_1 an dbo",
                  false},
        ModelSite{"OwnsARole",
                  {"--model-user", "moksuser", "--model-user-owns", "role"},
                  "er besitzt 0 Schemas und 1 Rollen",
                  false},
        ModelSite{"OnlyARoleMember",
                  {"--model-user", "moksuser", "--model-user-owns", "member"},
                  "er besitzt nichts",
                  false},
        ModelSite{"HoldsAGrant",
                  {"--model-user", "moksuser", "--model-user-owns", "grant"},
                  "er hat 1 Rechte vergeben (GRANT/DENY): DROP USER scheitert in moks_1",
                  true},
        // The schema's handover is undone with the refused DROP USER.
        ModelSite{"SchemaAndGrant",
                  {"--model-user", "moksuser", "--model-user-owns", "schema", "--model-user-owns", "grant"},
                  "er hat 1 Rechte vergeben",
                  true,
                  "1"}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
