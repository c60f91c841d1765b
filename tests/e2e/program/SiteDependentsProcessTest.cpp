// Sites whose moks holds more than the application's table: an application login other than
// moksuser with rights on it, a trigger on it, a foreign key that references it, or a collation
// other than moks_1's. What /Check+ says beforehand and what a run then leaves, as processes
// against the stand-in.
#include <gtest/gtest.h>

#include <exception>
#include <string>
#include <vector>

#include "BoosterProcess.h"

namespace {

const std::string ChangeFailed = "Das Ändern der Datenbank ist fehlgeschlagen!";
const std::string AppPassword = "Anw3ndung!";

struct DependentSite {
    const char* Name;
    std::vector<std::string> StandInOptions;
    const char* Finding;  // the start of a line of /Check+ and a part of it
    const char* Part;
    bool Stops;           // an obstacle: the run stops at the switch-over
    const char* After;    // a query after the run, as sa ("app:" first: as the login appuser)
    std::vector<std::string> AfterRows;
    const char* Setup = "";  // run as sa before the check
};

void PrintTo(const DependentSite& c, std::ostream* out) { *out << c.Name; }

class SiteDependentsTest : public e2e::BoosterProcess, public ::testing::WithParamInterface<DependentSite> {
protected:
    // The rows of a query as the login appuser, or the error that refused it.
    std::vector<std::string> QueryAsAppUser(const std::string& sql) const {
        try {
            auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
            auto connection = driver->Connect("Data Source=" + Server->Server() +
                                                  ";Initial Catalog=moks;User ID=appuser;Password=" +
                                                  QuoteOleDbValue(AppPassword),
                                              30);
            std::vector<std::string> rows;
            for (const auto& row : connection->Query(sql, 0).Rows) rows.push_back(row.at(0).value_or("NULL"));
            return rows;
        } catch (const std::exception& e) {
            return {std::string("error: ") + e.what()};
        }
    }
    std::vector<std::string> After(const std::string& query) const {
        return query.rfind("app:", 0) == 0 ? QueryAsAppUser(query.substr(4)) : Query(query);
    }
};

TEST_P(SiteDependentsTest, TheCheckNamesTheConsequenceAndTheRunLeavesIt) {
    const DependentSite& site = GetParam();
    StartStandIn(site.StandInOptions);
    if (*site.Setup) Execute(site.Setup);

    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_EQ(check.ExitCode, site.Stops ? 3 : 0) << check.Output;
    bool named = false;
    std::string line;
    for (char c : check.Output) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (line.rfind(site.Finding, 0) == 0 && line.find(site.Part) != std::string::npos) named = true;
        line.clear();
    }
    EXPECT_TRUE(named) << site.Finding << "..." << site.Part << " in\n" << check.Output;
    // The application's login reads the table before the run.
    if (std::string(site.After).rfind("app:", 0) == 0) {
        EXPECT_EQ(QueryAsAppUser("select count(*) from dbo.TBLPROTOKOLLSUMMENWT"), (std::vector<std::string>{"200"}));
    }
    ForgetFiles();

    const e2e::Outcome run = RunUnattended();
    EXPECT_EQ(run.ExitCode, 0);
    if (site.Stops) {
        // Stopped at the switch-over and rolled back: moks keeps its whole table.
        ASSERT_GE(Errors().size(), 2u) << run.Errors;
        EXPECT_EQ(Errors()[0], ChangeFailed);
        EXPECT_NE(Errors()[1].find("because it is referenced by a FOREIGN KEY constraint"), std::string::npos)
            << Errors()[1];
        EXPECT_EQ(TableKind(), (std::vector<std::string>{"U"}));
        EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), (std::vector<std::string>{"200"}));
    } else {
        EXPECT_TRUE(Errors().empty()) << run.Errors;
        EXPECT_EQ(TableKind(), (std::vector<std::string>{"SN"}));
    }
    const std::vector<std::string> after = After(site.After);
    // The driver puts its own prefix before the server's text.
    if (site.AfterRows.size() == 1 && site.AfterRows[0].rfind("error: ", 0) == 0) {
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after[0].find(site.AfterRows[0].substr(7)), std::string::npos) << after[0];
    } else {
        EXPECT_EQ(after, site.AfterRows);
    }
}

const char* const KeyCollation =
    "select collation_name from moks_1.sys.columns where object_id = "
    "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1') and name = 'NAEHRWERTCD'";

INSTANTIATE_TEST_SUITE_P(
    Sites, SiteDependentsTest,
    ::testing::Values(
        DependentSite{"AsTheApplicationHasIt", {},
                      "OK: Sortierfolgen: moks SQL_Latin1_General_CP1_CI_AS, NAEHRWERTCD SQL_Latin1_General_CP1_CI_AS;",
                      "legt moks_1 mit SQL_Latin1_General_CP1_CI_AS an", false, KeyCollation,
                      {"SQL_Latin1_General_CP1_CI_AS"}},
        DependentSite{"GermanServer", {"--moks-collation", "Latin1_General_CI_AS"},
                      "OK: Sortierfolgen: moks Latin1_General_CI_AS, NAEHRWERTCD Latin1_General_CI_AS;",
                      "NAEHRWERTCD in TBLPROTOKOLLSUMMENWT_1 bekommt Latin1_General_CI_AS", false, KeyCollation,
                      {"Latin1_General_CI_AS"}},
        // The application's join with another table of moks still compares (no 468).
        DependentSite{"GermanServersJoin", {"--moks-collation", "Latin1_General_CI_AS"},
                      "OK: Sortierfolgen: moks Latin1_General_CI_AS", "", false,
                      "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT p join moks.dbo.TBLNAEHRWERT n on "
                      "n.NAEHRWERTCD = p.NAEHRWERTCD",
                      {"20"},
                      "use moks; create table TBLNAEHRWERT (NAEHRWERTCD varchar(10) not null); insert into "
                      "TBLNAEHRWERT values ('ENERC')"},
        DependentSite{"AnApplicationLogin",
                      {"--moks-extra", "app-user", "--login", "appuser:" + AppPassword + ":public"},
                      "WARNUNG: Die Anmeldung appuser hat in moks einen Benutzer, in moks_1 keinen",
                      "mit 916", false, "app:select count(*) from dbo.TBLPROTOKOLLSUMMENWT",
                      {"error: The server principal \"appuser\" is not able to access the database \"moks_1\" under "
                       "the current security context."}},
        DependentSite{"ItsGrants", {"--moks-extra", "app-user"},
                      "WARNUNG: Die Rechte auf TBLPROTOKOLLSUMMENWT (appuser: DELETE, INSERT, SELECT, UPDATE)",
                      "gehen mit DROP TABLE verloren", false,
                      "select count(*) from moks.sys.database_permissions where class = 1", {"0"}},
        DependentSite{"ATrigger", {"--moks-extra", "trigger"},
                      "WARNUNG: Der Trigger TR_TBLPROTOKOLLSUMMENWT_PROTOKOLL auf TBLPROTOKOLLSUMMENWT",
                      "feuert er nicht mehr", false, "select count(*) from moks.sys.triggers", {"0"}},
        DependentSite{"AForeignKey", {"--moks-extra", "foreign-key"},
                      "HINDERNIS: Der Fremdschlüssel FK_TBLPROTOKOLLNOTIZ_SUMMENWT der Tabelle TBLPROTOKOLLNOTIZ",
                      "DROP TABLE scheitert (3726)", true, "select count(*) from moks.sys.foreign_keys", {"1"}}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
