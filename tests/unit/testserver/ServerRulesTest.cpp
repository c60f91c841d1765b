// The stand-in keeps SQL Server's documented rules where the restructuring run meets them: who
// may fix users and owners, what a new database inherits from model, when CREATE DATABASE cannot
// make its files, the order of the lock queue, NOLOCK readers, the server's properties, and what
// the undo relies on: one name space for synonyms and tables, grants that go with their object.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "EngineSessions.h"

using namespace testserver;

namespace {

// The run's third batch: what model's moksuser owns goes to dbo, then the user that model gave
// moks_1 goes before the owner, all in one transaction. Handover holds the ALTER AUTHORIZATION
// statements.
std::string ownerBatch(const std::string& Handover = "") {
    return "use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;" + Handover +
           "if exists (select * from sys.database_principals where name = 'moksuser') drop user "
           "[moksuser];COMMIT TRANSACTION;exec sp_changedbowner 'moksuser';";
}

class ServerRulesTest : public EngineSessionsTest {
protected:
    // Beside sa, the logins ops (a dbcreator) and clerk.
    void start(EngineOptions o = {}) {
        o.logins = {"ops", "clerk"};
        o.serverRoles = {{"ops", "dbcreator"}};
        startEngine(o);
    }
    std::string last(Session& s, const std::string& batch) {
        const Events e = run(s, batch);
        return e.empty() ? std::string() : e.back();
    }
    // Where the stand-in keeps a file that CREATE DATABASE names.
    std::filesystem::path hostFile(const std::string& relative) const { return temp_.Path / "files" / relative; }
};

TEST_F(ServerRulesTest, ChangeUsersLoginAutoFixNeedsSysadminAUserAndNoTransaction) {
    start();
    Session& sa = session("sa");
    Session& ops = session("ops");
    // ops made moks_1 and owns it, as dbcreator lets it.
    ASSERT_EQ(last(ops, "create database moks_1"), "done");
    struct Case {
        const char* name;
        Session* who;
        std::string batch;
        std::string outcome;
    } cases[] = {
        {"no user in the database", &sa, "use moks_1; exec sp_change_users_login 'Auto_Fix', 'moksuser'",
         "error 15291 line 1: Terminating this procedure. The User name 'moksuser' is absent or invalid."},
        {"not sysadmin", &ops, "use moks_1; exec sp_change_users_login 'Auto_Fix', 'moksuser'",
         "error 15247 line 1: User does not have permission to perform this action."},
        {"inside a transaction", &sa, "use moks; begin tran; exec sp_change_users_login 'Auto_Fix', 'moksuser'",
         "error 15289 line 1: Terminating this procedure. Cannot have an open transaction when this is run."},
        {"a user of the database", &sa, "rollback; use moks; exec sp_change_users_login 'Auto_Fix', 'moksuser'", "done"},
    };
    for (const Case& c : cases) EXPECT_EQ(last(*c.who, c.batch), c.outcome) << c.name;
}

TEST_F(ServerRulesTest, ChangeDbOwnerNeedsControlServerAndNoUserOfTheNewOwner) {
    EngineOptions o;
    o.modelUsers = {"moksuser"};
    start(o);
    Session& sa = session("sa");
    Session& ops = session("ops");
    // ops made moks_1 and owns it, as dbcreator lets it; model gave moks_1 the user moksuser.
    EXPECT_EQ(last(ops, "create database moks_1"), "done");
    EXPECT_EQ(run(ops, "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
              (Events{"cols -", "row 'ops'", "done 1"}));
    EXPECT_EQ(last(sa, "use moks_1; exec sp_changedbowner 'moksuser'"),
              "error 15110 line 1: The proposed new database owner is already a user or aliased in the database.");
    EXPECT_EQ(last(ops, "use moks_1; drop user moksuser; exec sp_changedbowner 'moksuser'"),
              "error 15247 line 1: User does not have permission to perform this action.");
    EXPECT_EQ(last(sa, "use moks_1; exec sp_changedbowner 'moksuser'"), "done");
}

// The run's mended owner batch leaves moksuser the owner on both kinds of site.
TEST_F(ServerRulesTest, TheOwnerBatchWorksWhetherModelHoldsMoksuserOrNot) {
    for (const bool modelHoldsIt : {false, true}) {
        SCOPED_TRACE(modelHoldsIt ? "model holds moksuser" : "model without moksuser");
        stopEngine();
        std::filesystem::remove_all(temp_.Path);
        EngineOptions o;
        if (modelHoldsIt) o.modelUsers = {"moksuser"};
        start(o);
        Session& sa = session("sa");
        run(sa, "create database moks_1");
        EXPECT_EQ(run(sa, "select count(*) from moks_1.sys.database_principals where name = 'moksuser'"),
                  (Events{"cols -", std::string("row ") + (modelHoldsIt ? "1" : "0"), "done 1"}));
        EXPECT_EQ(last(sa, ownerBatch()), "done");
        EXPECT_EQ(run(sa, "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
                  (Events{"cols -", "row 'moksuser'", "done 1"}));
    }
}

// "DROP USER (Transact-SQL)": a user that owns a securable cannot be dropped; the numbers and
// texts are the server's ("Database engine events and errors"). Each hold, and what lets go of it.
TEST_F(ServerRulesTest, DropUserRefusesAnOwnerOrGrantorUntilTheHoldIsGone) {
    struct Case {
        const char* name;
        std::string hold;     // made in moks_1, whose user moksuser model gave
        std::string refusal;  // DROP USER's answer meanwhile ("done": none)
        std::string release;  // what lets go of it
    } cases[] = {
        {"schema owner", "create schema s authorization moksuser",
         "error 15138 line 1: The database principal owns a schema in the database, and cannot be dropped.",
         "alter authorization on schema::s to dbo"},
        {"role owner", "create role r authorization moksuser",
         "error 15421 line 1: The database principal owns a database role and cannot be dropped.",
         "alter authorization on role::r to dbo"},
        {"object owner", "create table t (a int); alter authorization on object::t to moksuser",
         "error 15183 line 1: The database principal owns objects in the database and cannot be dropped.",
         "alter authorization on t to schema owner"},
        {"grantor", "create schema s; grant select on schema::s to public as moksuser",
         "error 15284 line 1: The database principal has granted or denied permissions to objects in the database "
         "and cannot be dropped.",
         // A new owner of the schema takes every permission on it away ("ALTER AUTHORIZATION").
         "create user other without login; alter authorization on schema::s to other"},
        {"role member", "create role r; alter role r add member moksuser", "done", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stopEngine();
        std::filesystem::remove_all(temp_.Path);
        EngineOptions o;
        o.modelUsers = {"moksuser"};
        start(o);
        Session& sa = session("sa");
        ASSERT_EQ(last(sa, "create database moks_1"), "done");
        ASSERT_EQ(last(sa, "use moks_1; " + c.hold), "done");
        EXPECT_EQ(last(sa, "drop user moksuser"), c.refusal);
        if (c.refusal == "done") {
            // Its memberships go with it.
            EXPECT_EQ(run(sa, "select count(*) from sys.database_role_members"), (Events{"cols -", "row 0", "done 1"}));
            continue;
        }
        EXPECT_EQ(run(sa, "select count(*) from sys.database_principals where name = 'moksuser'"),
                  (Events{"cols -", "row 1", "done 1"}));
        EXPECT_EQ(last(sa, c.release), "done");
        EXPECT_EQ(last(sa, "drop user moksuser"), "done");
    }
}

// What model holds is in every new database; the catalogue views name owners, members and
// grantors by principal_id, as a job finds them.
TEST_F(ServerRulesTest, ModelsSchemasRolesMembersAndGrantsGoIntoEveryNewDatabase) {
    EngineOptions o;
    o.modelUsers = {"moksuser"};
    start(o);
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use model; create schema moksuser authorization moksuser; create role leser authorization "
                       "moksuser; create role app; alter role app add member moksuser; grant select on schema::dbo to "
                       "public as moksuser"),
              "done");
    EXPECT_EQ(last(sa, "use model; exec sp_changedbowner 'sa'"),
              "error 15109 line 1: Cannot change the owner of the master, model, tempdb or distribution database.");
    ASSERT_EQ(last(sa, "use master; create database moks_1"), "done");
    const std::string owned = "join moks_1.sys.database_principals p on p.principal_id = x.";
    const std::string byMoksuser = " where p.name = 'moksuser'";
    EXPECT_EQ(run(sa, "select x.name from moks_1.sys.schemas x " + owned + "principal_id" + byMoksuser),
              (Events{"cols name", "row 'moksuser'", "done 1"}));
    EXPECT_EQ(run(sa, "select x.name from moks_1.sys.database_principals x " + owned + "owning_principal_id" + byMoksuser),
              (Events{"cols name", "row 'leser'", "done 1"}));
    EXPECT_EQ(run(sa, "select r.name from moks_1.sys.database_role_members x " + owned + "member_principal_id join "
                      "moks_1.sys.database_principals r on r.principal_id = x.role_principal_id" + byMoksuser),
              (Events{"cols name", "row 'app'", "done 1"}));
    EXPECT_EQ(run(sa, "select x.permission_name, x.class_desc from moks_1.sys.database_permissions x " + owned +
                          "grantor_principal_id" + byMoksuser),
              (Events{"cols permission_name class_desc", "row 'SELECT' 'SCHEMA'", "done 1"}));
    // A database made before model changed keeps what it had.
    EXPECT_EQ(run(sa, "select count(*) from moks.sys.schemas where name = 'moksuser'"), (Events{"cols -", "row 0", "done 1"}));
}

// Batch 3 on a site whose model's moksuser owns a schema and a role goes through; where it also
// made a grant, DROP USER fails and the transaction undoes the handover: nothing of batch 3 stays.
TEST_F(ServerRulesTest, TheOwnerBatchHandsOverOrChangesNothing) {
    const std::string handover = "ALTER AUTHORIZATION ON SCHEMA::[moksuser] TO dbo;ALTER AUTHORIZATION ON ROLE::[leser] TO dbo;";
    for (const bool granted : {false, true}) {
        SCOPED_TRACE(granted ? "moksuser granted a permission" : "moksuser owns only a schema and a role");
        stopEngine();
        std::filesystem::remove_all(temp_.Path);
        EngineOptions o;
        o.modelUsers = {"moksuser"};
        start(o);
        Session& sa = session("sa");
        ASSERT_EQ(last(sa, "use model; create schema moksuser authorization moksuser; create role leser authorization moksuser" +
                               std::string(granted ? "; grant select on schema::dbo to public as moksuser" : "")),
                  "done");
        ASSERT_EQ(last(sa, "use master; create database moks_1"), "done");
        EXPECT_EQ(last(sa, ownerBatch(handover)),
                  granted ? "error 15284 line 1: The database principal has granted or denied permissions to objects in the "
                            "database and cannot be dropped."
                          : "done");
        EXPECT_EQ(run(sa, "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
                  (Events{"cols -", granted ? "row 'sa'" : "row 'moksuser'", "done 1"}));
        EXPECT_EQ(run(sa, "select p.name from moks_1.sys.schemas s join moks_1.sys.database_principals p on p.principal_id = "
                          "s.principal_id where s.name = 'moksuser'"),
                  (Events{"cols name", granted ? "row 'moksuser'" : "row 'dbo'", "done 1"}));
        EXPECT_EQ(run(sa, "select count(*) from moks_1.sys.database_principals where name = 'moksuser'"),
                  (Events{"cols -", granted ? "row 1" : "row 0", "done 1"}));
    }
}

TEST_F(ServerRulesTest, ServerRolesGrantWhatSqlServerGivesThem) {
    start();
    Session& ops = session("ops");
    Session& clerk = session("clerk");
    EXPECT_EQ(last(clerk, "create database nope"), "error 262 line 1: CREATE DATABASE permission denied in database 'master'.");
    EXPECT_EQ(last(clerk, "use moks"),
              "error 916 line 1: The server principal \"clerk\" is not able to access the database \"moks\" under the current "
              "security context.");
    EXPECT_EQ(run(ops, "select is_srvrolemember('sysadmin'), is_srvrolemember('dbcreator'), "
                       "has_perms_by_name(null, null, 'CREATE ANY DATABASE'), has_perms_by_name(null, null, 'CONTROL SERVER')"),
              (Events{"cols - - - -", "row 0 1 1 0", "done 1"}));
    EXPECT_EQ(last(ops, "create database mine; alter database mine set recovery simple; drop database mine"), "done");
}

TEST_F(ServerRulesTest, CreateDatabaseMakesItsFilesInTheMappedFolder) {
    start();
    Session& sa = session("sa");
    const std::string create = "create database moks_1 on primary (name = 'd', filename = 'D:\\SQL\\Data\\moks_1.mdf') "
                               "log on (name = 'l', filename = 'D:\\SQL\\Data\\moks_1.ldf')";
    EXPECT_EQ(run(sa, create),
              (Events{"error 5133 line 1: Directory lookup for the file \"D:\\SQL\\Data\\moks_1.mdf\" failed with the operating "
                      "system error 3(The system cannot find the path specified.).",
                      "error 1802 line 1: CREATE DATABASE failed. Some file names listed could not be created. Check related "
                      "errors."}));
    std::filesystem::create_directories(hostFile("d/sql/data"));
    std::ofstream(hostFile("d/sql/data/moks_1.ldf")) << "stray";
    EXPECT_EQ(run(sa, create),
              (Events{"error 5170 line 1: Cannot create file 'D:\\SQL\\Data\\moks_1.ldf' because it already exists. Change the "
                      "file path or the file name, and retry the operation.",
                      "error 1802 line 1: CREATE DATABASE failed. Some file names listed could not be created. Check related "
                      "errors."}));
    std::filesystem::remove(hostFile("d/sql/data/moks_1.ldf"));
    EXPECT_EQ(run(sa, create), Events{"done"});
    EXPECT_TRUE(std::filesystem::exists(hostFile("d/sql/data/moks_1.mdf")));
    EXPECT_EQ(run(sa, "drop database moks_1"), Events{"done"});
    EXPECT_FALSE(std::filesystem::exists(hostFile("d/sql/data/moks_1.mdf")));
}

// A waiting exclusive request holds back a later reader that the granted lock alone would let
// pass; a NOLOCK reader passes both.
TEST_F(ServerRulesTest, AWaitingRequestHoldsBackLaterOnesButNotNolockReaders) {
    start();
    Session& app = session("sa");
    Session& copy = session("sa");
    Session& reader = session("sa");
    Session& dirty = session("sa");
    run(app, "begin tran; select count(*) from " + kTable + " with (holdlock)");
    auto copying = runBeside(copy, "begin tran; select count(*) from " + kTable + " with (tablockx, holdlock)");
    EXPECT_FALSE(finished(copying));
    auto reading = runBeside(reader, "select count(*) from " + kTable);
    EXPECT_FALSE(finished(reading)) << "a later shared request overtook the waiting exclusive one";
    EXPECT_EQ(run(dirty, "select count(*) from " + kTable + " with (nolock)"), (Events{"cols -", "row 20", "done 1"}));
    run(app, "commit");
    EXPECT_EQ(copying.get(), (Events{"done", "cols -", "row 20", "done 1"}));
    EXPECT_FALSE(finished(reading)) << "the reader passed the granted exclusive lock";
    EXPECT_EQ(run(dirty, "select count(*) from " + kTable + " with (nolock)"), (Events{"cols -", "row 20", "done 1"}));
    run(copy, "commit");
    EXPECT_EQ(reading.get(), (Events{"cols -", "row 20", "done 1"}));
}

// A NOLOCK reader still holds the table's schema stable while it runs: DROP TABLE waits for it.
TEST_F(ServerRulesTest, ANolockReaderHoldsBackDropTable) {
    EngineOptions o;
    o.faults.slow("long_report", 1.0);
    start(o);
    Session& reader = session("sa");
    Session& dropper = session("sa");
    auto reading = runBeside(reader, "select count(*) from " + kTable + " with (nolock) where 'long_report' <> ''");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto dropping = runBeside(dropper, "drop table " + kTable);
    EXPECT_FALSE(finished(dropping));
    EXPECT_EQ(reading.get(), (Events{"cols -", "row 20", "done 1"}));
    EXPECT_EQ(dropping.get(), Events{"done"});
}

TEST_F(ServerRulesTest, ServerPropertiesFollowTheOptions) {
    EngineOptions o;
    o.engineEdition = 5;
    o.productVersion = "12.0.2000.8";
    start(o);
    Session& sa = session("sa");
    EXPECT_EQ(run(sa, "select serverproperty('EngineEdition'), serverproperty('ProductVersion')"),
              (Events{"cols - -", "row 5 '12.0.2000.8'", "done 1"}));
}

// A synonym holds its name as a table would; what was granted on an object goes when the object
// goes (and comes back with a rollback); GRANT names an existing object.
TEST_F(ServerRulesTest, ASynonymHoldsItsNameAndDroppingAnObjectDropsItsGrants) {
    start();
    Session& sa = session("sa");
    const std::string grants = "select count(*) from moks.sys.database_permissions where class = 1";
    struct Case {
        const char* name;
        std::string batch;
        std::string outcome;
    } cases[] = {
        {"a synonym", "use moks; create synonym [dbo].[S] for [moks].[dbo].[TBLPROTOKOLLSUMMENWT]", "done"},
        {"a table of its name", "use moks; create table S (id int)",
         "error 2714 line 1: There is already an object named 'S' in the database."},
        {"a grant on it", "use moks; grant select, insert on [dbo].[S] to moksuser", "done"},
        {"a grant on nothing", "use moks; grant select on [dbo].[Nichts] to moksuser",
         "error 15151 line 1: Cannot find the object 'Nichts', because it does not exist or you do not have permission."},
        {"dropped in a transaction", "begin tran; use moks; drop synonym [dbo].[S]; create table [dbo].[S] (id int); " + grants,
         "row 0"},
        {"rolled back", "rollback; " + grants, "row 2"},
        {"dropped for good", "use moks; drop synonym [dbo].[S]; create table [dbo].[S] (id int); " + grants, "row 0"},
    };
    for (const Case& c : cases) {
        const Events e = run(sa, c.batch);
        const std::string outcome = e.size() > 1 && e.back().rfind("done", 0) == 0 ? e[e.size() - 2] : e.empty() ? "" : e.back();
        EXPECT_EQ(outcome, c.outcome) << c.name << ": " << ::testing::PrintToString(e);
    }
}

}  // namespace
