// AFTER triggers on the stand-in: one firing per statement with its new and old rows, inside the
// statement's transaction, without row counts of their own under SET NOCOUNT ON; the statements
// an online run sends around them (DELETE ... OUTPUT INTO, HOLDLOCK chunks, the switch-over); and
// what an application's login may touch, with the trigger's ownership chain.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "EngineSessions.h"

using namespace testserver;

namespace {

// A trigger on T that writes what it saw into TLOG (one row per new or old row) and counts its
// firings in FIRINGS.
const std::string kLoggingTrigger =
    "CREATE TRIGGER [dbo].[TR_LOG] ON [dbo].[TBLPROTOKOLLSUMMENWT] AFTER INSERT, UPDATE, DELETE AS BEGIN SET NOCOUNT ON; "
    "INSERT INTO TLOG (op, SUMMEID, NAEHRWERTCD, WERT) SELECT 'new', SUMMEID, NAEHRWERTCD, WERT FROM inserted; "
    "INSERT INTO TLOG (op, SUMMEID, NAEHRWERTCD, WERT) SELECT 'old', SUMMEID, NAEHRWERTCD, WERT FROM deleted; "
    "INSERT INTO FIRINGS VALUES (1); END";

class TriggerTest : public EngineSessionsTest {
protected:
    void start(EngineOptions o = {}) {
        o.logins = {"appuser"};
        startEngine(o);
    }
    Events rows(Session& s, const std::string& sql) {
        Events out;
        for (const std::string& e : run(s, sql))
            if (e.rfind("row", 0) == 0 || e.rfind("error", 0) == 0) out.push_back(e);
        return out;
    }
    std::string last(Session& s, const std::string& batch) {
        const Events e = run(s, batch);
        return e.empty() ? std::string() : e.back();
    }
    void makeLoggingTrigger(Session& sa) {
        ASSERT_EQ(last(sa, "use moks; create table TLOG (op varchar(3) not null, SUMMEID int not null, NAEHRWERTCD varchar(10) not null, "
                           "WERT float null); create table FIRINGS (n int not null)"),
                  "done");
        ASSERT_EQ(run(sa, kLoggingTrigger), Events{"done"});
    }
};

TEST_F(TriggerTest, FiresOncePerStatementWithItsNewAndOldRows) {
    start();
    Session& sa = session("sa");
    makeLoggingTrigger(sa);
    struct Case {
        std::string statement;
        Events outcome;  // the statement's own events: one count, none of the trigger's
        Events logged;   // TLOG afterwards, by op and key
    } cases[] = {
        {"insert into TBLPROTOKOLLSUMMENWT values (100, 'X', 1.5)", {"done 1"}, {"row 'new' 100 'X' 1.500000"}},
        {"update TBLPROTOKOLLSUMMENWT set WERT = 2 where SUMMEID = 100", {"done 1"},
         {"row 'new' 100 'X' 2.000000", "row 'old' 100 'X' 1.500000"}},
        {"update TBLPROTOKOLLSUMMENWT set SUMMEID = 101 where SUMMEID = 100", {"done 1"},
         {"row 'new' 101 'X' 2.000000", "row 'old' 100 'X' 2.000000"}},
        {"delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 101", {"done 1"}, {"row 'old' 101 'X' 2.000000"}},
        {"delete TBLPROTOKOLLSUMMENWT where SUMMEID = 999", {"done 0"}, {}},
        {"insert into TBLPROTOKOLLSUMMENWT select SUMMEID + 200, NAEHRWERTCD, 3 from TBLPROTOKOLLSUMMENWT where SUMMEID = 1 "
         "and NAEHRWERTCD in ('ENERC', 'FAT')",
         {"done 2"}, {"row 'new' 201 'ENERC' 3.000000", "row 'new' 201 'FAT' 3.000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        run(sa, "delete from TLOG; delete from FIRINGS");
        EXPECT_EQ(run(sa, c.statement), c.outcome);
        EXPECT_EQ(rows(sa, "select op, SUMMEID, NAEHRWERTCD, WERT from TLOG order by op, SUMMEID, NAEHRWERTCD"), c.logged);
        EXPECT_EQ(rows(sa, "select count(*) from FIRINGS"), Events{"row 1"}) << "one firing per statement, whatever its rows";
    }
}

// Without SET NOCOUNT ON the trigger's own statements report their counts before the firing
// statement's; with it only the firing statement's count reaches the client.
TEST_F(TriggerTest, OnlyNocountKeepsTheApplicationsRowCountItsOwn) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create table C (SUMMEID int not null)"), "done");
    struct Case {
        std::string body;
        std::string session;  // the firing session's own SET NOCOUNT, which the trigger starts with
        Events outcome;
    } cases[] = {
        {"BEGIN SET NOCOUNT ON; INSERT INTO C SELECT SUMMEID FROM inserted; END", "OFF", {"done 1"}},
        {"BEGIN INSERT INTO C SELECT SUMMEID FROM inserted; INSERT INTO C SELECT SUMMEID FROM inserted; END", "OFF",
         {"done 1", "done 1", "done 1"}},
        {"INSERT INTO C SELECT SUMMEID FROM inserted", "ON", {"done 1"}},
    };
    int key = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        run(sa, "IF OBJECT_ID('dbo.TR_C', 'TR') IS NOT NULL DROP TRIGGER [dbo].[TR_C]");
        ASSERT_EQ(run(sa, "CREATE TRIGGER [dbo].[TR_C] ON [dbo].[TBLPROTOKOLLSUMMENWT] AFTER INSERT AS " + c.body), Events{"done"});
        ASSERT_EQ(run(sa, "SET NOCOUNT " + c.session), Events{"done"});
        EXPECT_EQ(run(sa, "insert into TBLPROTOKOLLSUMMENWT values (" + std::to_string(++key) + ", 'X', 1)"), c.outcome);
    }
    EXPECT_EQ(rows(sa, "select SUMMEID, count(*) from C group by SUMMEID order by SUMMEID"),
              (Events{"row 301 1", "row 302 2", "row 303 1"}));
}

// The trigger's work belongs to the statement's transaction: a ROLLBACK takes both, and a
// failure in the trigger takes the statement and the whole transaction, also without
// XACT_ABORT, and ends the batch.
TEST_F(TriggerTest, TheTriggersWorkStandsOrFallsWithItsStatement) {
    start();
    Session& sa = session("sa");
    makeLoggingTrigger(sa);
    ASSERT_EQ(last(sa, "create table ONCE (SUMMEID int not null primary key)"), "done");
    const std::string state = "select (select count(*) from TBLPROTOKOLLSUMMENWT), (select count(*) from TLOG), "
                              "(select count(*) from ONCE), @@trancount";
    const Events before = rows(sa, state);
    ASSERT_EQ(before, Events{"row 20 0 0 0"});
    EXPECT_EQ(run(sa, "begin tran; update TBLPROTOKOLLSUMMENWT set SUMMEID = 7 where SUMMEID = 1; "
                      "delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 2; rollback"),
              (Events{"done", "done 10", "done 10", "done"}));
    EXPECT_EQ(rows(sa, state), before);
    EXPECT_EQ(rows(sa, "select count(*) from TBLPROTOKOLLSUMMENWT where SUMMEID = 1"), Events{"row 10"});

    // A second trigger that fails on the second firing (a duplicate key in ONCE).
    ASSERT_EQ(last(sa, "CREATE TRIGGER TR_ONCE ON TBLPROTOKOLLSUMMENWT AFTER INSERT AS INSERT INTO ONCE VALUES (1)"), "done");
    ASSERT_EQ(last(sa, "insert into TBLPROTOKOLLSUMMENWT values (50, 'X', 1)"), "done 1");
    struct Case {
        std::string batch;
    } cases[] = {
        {"insert into TBLPROTOKOLLSUMMENWT values (51, 'X', 1); select 'not reached'"},
        {"begin tran; delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 2; insert into TBLPROTOKOLLSUMMENWT values (51, 'X', 1); "
         "select 'not reached'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        const Events before = rows(sa, state);
        const Events e = run(sa, c.batch);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(e.back().substr(0, 16), "error 2627 line ");
        EXPECT_EQ(rows(sa, state), before) << "the statement, its triggers' work and the transaction are undone";
    }
}

// A trigger that changes its own table does not fire itself again (RECURSIVE_TRIGGERS OFF);
// two triggers that fire each other stop at the 32nd level with 217 and nothing of it stays.
TEST_F(TriggerTest, TriggersNestUpTo32LevelsButDoNotRecurseIntoThemselves) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create table C (SUMMEID int not null)"), "done");
    ASSERT_EQ(last(sa, "CREATE TRIGGER TR_SELF ON TBLPROTOKOLLSUMMENWT AFTER INSERT, UPDATE AS UPDATE TBLPROTOKOLLSUMMENWT SET WERT = WERT + 1 "
                       "WHERE SUMMEID IN (SELECT SUMMEID FROM inserted)"),
              "done");
    EXPECT_EQ(last(sa, "insert into TBLPROTOKOLLSUMMENWT values (80, 'X', 1)"), "done 1");
    EXPECT_EQ(rows(sa, "select WERT from TBLPROTOKOLLSUMMENWT where SUMMEID = 80"), Events{"row 2.000000"});
    ASSERT_EQ(last(sa, "CREATE TRIGGER TR_OUT ON TBLPROTOKOLLSUMMENWT AFTER INSERT AS INSERT INTO C SELECT SUMMEID FROM inserted"), "done");
    ASSERT_EQ(last(sa, "CREATE TRIGGER TR_BACK ON C AFTER INSERT AS INSERT INTO TBLPROTOKOLLSUMMENWT SELECT SUMMEID + 1, 'Y', 0 FROM inserted"),
              "done");
    EXPECT_EQ(last(sa, "insert into TBLPROTOKOLLSUMMENWT values (90, 'X', 1)"),
              "error 217 line 1: Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).");
    EXPECT_EQ(rows(sa, "select (select count(*) from TBLPROTOKOLLSUMMENWT where SUMMEID >= 90), (select count(*) from C), @@trancount"),
              Events{"row 0 0 0"});
}

TEST_F(TriggerTest, DropTableTakesItsTriggersAndDropTriggerIsUndoneByRollback) {
    start();
    Session& sa = session("sa");
    makeLoggingTrigger(sa);
    const std::string ids = "select object_id('dbo.TR_LOG', 'TR') is not null, object_id('dbo.TR_LOG', 'U') is null, "
                            "object_id('dbo.TBLPROTOKOLLSUMMENWT', 'U') is not null";
    EXPECT_EQ(rows(sa, ids), Events{"row 1 1 1"});
    EXPECT_EQ(run(sa, "begin tran; drop trigger dbo.TR_LOG; select count(*) from sys.triggers; rollback"),
              (Events{"done", "done", "cols -", "row 0", "done 1", "done"}));
    EXPECT_EQ(run(sa, "begin tran; drop table TBLPROTOKOLLSUMMENWT; select count(*) from sys.triggers; rollback"),
              (Events{"done", "done", "cols -", "row 0", "done 1", "done"}));
    ASSERT_EQ(last(sa, "delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 2; select count(*) from FIRINGS"), "done 1");
    EXPECT_EQ(rows(sa, "select count(*) from FIRINGS"), Events{"row 1"}) << "the trigger is back and fires";
    // The clean-up of an online run, twice: the second finds nothing and does nothing.
    const std::string cleanUp = "IF OBJECT_ID('dbo.TR_LOG', 'TR') IS NOT NULL DROP TRIGGER [dbo].[TR_LOG]; "
                                "IF OBJECT_ID('dbo.TLOG', 'U') IS NOT NULL DROP TABLE [dbo].[TLOG];";
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(run(sa, cleanUp), round == 0 ? (Events{"done", "done"}) : Events{}) << round;
        EXPECT_EQ(rows(sa, "select count(*) from sys.triggers where name = 'TR_LOG'"), Events{"row 0"});
        EXPECT_EQ(rows(sa, "select object_id('dbo.TLOG')"), Events{"row NULL"});
    }
    EXPECT_EQ(last(sa, "drop trigger TR_LOG"),
              "error 3701 line 1: Cannot drop the trigger 'TR_LOG', because it does not exist or you do not have permission.");
    ASSERT_EQ(last(sa, "delete from FIRINGS; delete from TBLPROTOKOLLSUMMENWT where SUMMEID = 1"), "done 10");
    EXPECT_EQ(rows(sa, "select count(*) from FIRINGS"), Events{"row 0"});
}

// DELETE TOP (n) ... OUTPUT deleted.x INTO moves exactly n rows (all without TOP), and a
// ROLLBACK puts them back; DELETE alias FROM ... WHERE EXISTS deletes the matching rows only.
TEST_F(TriggerTest, DeleteOutputIntoMovesTheRowsItDeletes) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create table C (a int not null, b varchar(10) not null); create table A (a int not null, b varchar(10) "
                       "not null); insert into C select SUMMEID, NAEHRWERTCD from TBLPROTOKOLLSUMMENWT"),
              "done 20");
    const std::string move = " FROM moks.dbo.C OUTPUT deleted.[a], deleted.[b] INTO moks.dbo.A ([a], [b])";
    const std::string counts = "select (select count(*) from C), (select count(*) from A), "
                               "(select count(*) from (select a, b from C union select a, b from A) x)";
    struct Case {
        std::string batch;
        Events outcome;
        Events after;
    } cases[] = {
        {"begin tran; DELETE TOP (4)" + move + "; rollback", {"done", "done 4", "done"}, {"row 20 0 20"}},
        {"DELETE TOP (4)" + move, {"done 4"}, {"row 16 4 20"}},
        {"DELETE TOP (0)" + move, {"done 0"}, {"row 16 4 20"}},
        {"DELETE" + move + " WHERE a = 2", {"done 10"}, {"row 6 14 20"}},
        {"DELETE" + move, {"done 6"}, {"row 0 20 20"}},
        {"DELETE c FROM moks.dbo.A c WHERE EXISTS (SELECT 1 FROM moks.dbo.TBLPROTOKOLLSUMMENWT t WHERE t.SUMMEID = c.a AND "
         "t.NAEHRWERTCD = c.b AND t.SUMMEID = 1)",
         {"done 10"}, {"row 0 10 10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.batch);
        EXPECT_EQ(run(sa, c.batch), c.outcome);
        EXPECT_EQ(rows(sa, counts), c.after);
    }
}

// A chunk's HOLDLOCK read keeps a writer of its table waiting until the chunk's transaction
// commits; the switch-over's TOP 0 ... TABLOCKX, HOLDLOCK keeps even readers waiting.
TEST_F(TriggerTest, AChunksHoldlockHoldsBackAWriterUntilItCommits) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "create database moks_1; use moks_1; create table T1 (SUMMEID int not null, NAEHRWERTCD varchar(10) not null, "
                       "WERT float null, primary key (SUMMEID, NAEHRWERTCD))"),
              "done");
    struct Case {
        std::string name;
        std::string holding;
        std::string blocked;
    } cases[] = {
        {"chunk",
         "SET XACT_ABORT ON; SET DEADLOCK_PRIORITY LOW; SET LOCK_TIMEOUT 5000; BEGIN TRANSACTION; INSERT INTO "
         "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 ([SUMMEID], [NAEHRWERTCD], [WERT]) SELECT s.[SUMMEID], s.[NAEHRWERTCD], s.[WERT] FROM "
         "moks.dbo.TBLPROTOKOLLSUMMENWT s WITH (HOLDLOCK) WHERE s.[SUMMEID] BETWEEN 1 AND 1 AND NOT EXISTS (SELECT 1 FROM "
         "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 t WHERE t.[SUMMEID] = s.[SUMMEID] AND t.[NAEHRWERTCD] = s.[NAEHRWERTCD])",
         "update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 9 where SUMMEID = 2"},
        {"switch-over",
         "use moks; BEGIN TRANSACTION; SELECT TOP 0 [SUMMEID] FROM [dbo].[TBLPROTOKOLLSUMMENWT] WITH (TABLOCKX, HOLDLOCK)",
         "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"},
    };
    ASSERT_EQ(last(sa, "use moks_1; create synonym TBLPROTOKOLLSUMMENWT_1 for moks_1.dbo.T1"), "done");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session& holder = session("sa");
        Session& other = session("sa");
        const Events held = run(holder, c.holding);
        ASSERT_TRUE(held.empty() || held.back().rfind("error", 0) != 0) << held.back();
        auto blocked = runBeside(other, c.blocked);
        EXPECT_FALSE(finished(blocked)) << "the other session waits for the transaction";
        EXPECT_EQ(run(holder, "COMMIT TRANSACTION"), Events{"done"});
        ASSERT_TRUE(finished(blocked, std::chrono::seconds(5))) << "and goes on after its commit";
        EXPECT_EQ(blocked.get().back().rfind("done", 0), 0u);
    }
    EXPECT_EQ(rows(sa, "select count(*) from moks_1.dbo.T1"), Events{"row 10"});
}

// A login with a user in moks only: 229 for a table it has no right on, 916 in moks_1; the
// trigger on its table writes into another table of the same owner through the ownership
// chain, which breaks when that table has another owner.
TEST_F(TriggerTest, AnApplicationLoginMeetsItsRightsAndTheTriggersOwnershipChain) {
    EngineOptions o;
    o.moksExtras = {"app-user"};
    start(o);
    Session& sa = session("sa");
    Session& app = session("appuser");
    ASSERT_EQ(last(sa, "use moks; create table C (SUMMEID int not null); create database moks_1; use moks_1; create table T1 (a int)"),
              "done");
    auto denied = [](const std::string& permission, const std::string& object, const std::string& database) {
        return "error 229 line 1: The " + permission + " permission was denied on the object '" + object + "', database '" + database +
               "', schema 'dbo'.";
    };
    struct Case {
        std::string batch;
        std::string outcome;
    } cases[] = {
        {"select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT", "done 1"},
        {"update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 0", "done 0"},
        {"select count(*) from moks.dbo.C", denied("SELECT", "C", "moks")},
        {"insert into moks.dbo.C values (1)", denied("INSERT", "C", "moks")},
        {"delete from moks.dbo.C", denied("DELETE", "C", "moks")},
        {"insert into moks.dbo.TBLPROTOKOLLSUMMENWT select SUMMEID, 'Q', 1 from moks.dbo.C", denied("SELECT", "C", "moks")},
        {"select a from moks_1.dbo.T1",
         "error 916 line 1: The server principal \"appuser\" is not able to access the database \"moks_1\" under the current security "
         "context."},
    };
    for (const Case& c : cases) EXPECT_EQ(last(app, c.batch), c.outcome) << c.batch;
    ASSERT_EQ(last(sa, "use moks; CREATE TRIGGER TR_C ON TBLPROTOKOLLSUMMENWT AFTER INSERT, UPDATE, DELETE AS BEGIN SET NOCOUNT ON; "
                       "INSERT INTO C SELECT SUMMEID FROM inserted; INSERT INTO C SELECT SUMMEID FROM deleted; END"),
              "done");
    EXPECT_EQ(run(app, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (70, 'X', 1); delete from moks.dbo.TBLPROTOKOLLSUMMENWT where "
                       "SUMMEID = 70"),
              (Events{"done 1", "done 1"}));
    EXPECT_EQ(rows(sa, "select SUMMEID, count(*) from moks.dbo.C group by SUMMEID"), Events{"row 70 2"});
    // C of another owner: the chain breaks, and the application's statement fails whole.
    ASSERT_EQ(last(sa, "use moks; create user helper without login; alter authorization on object::C to helper"), "done");
    EXPECT_EQ(last(app, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (71, 'X', 1)"), denied("INSERT", "C", "moks"));
    EXPECT_EQ(rows(sa, "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID = 71"), Events{"row 0"});
    // A grant on the schema gives the right back.
    ASSERT_EQ(last(sa, "use moks; grant insert on schema::dbo to appuser"), "done");
    EXPECT_EQ(last(app, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (71, 'X', 1)"), "done 1");
    // A trigger that writes into another database: sa's statements reach it, the application's
    // login meets 916 there and its statement fails whole.
    ASSERT_EQ(last(sa, "use moks; CREATE TRIGGER TR_ELSEWHERE ON TBLPROTOKOLLSUMMENWT AFTER INSERT AS "
                       "INSERT INTO moks_1.dbo.T1 SELECT SUMMEID FROM inserted"),
              "done");
    EXPECT_EQ(last(sa, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (72, 'X', 1)"), "done 1");
    EXPECT_EQ(last(app, "insert into moks.dbo.TBLPROTOKOLLSUMMENWT values (73, 'X', 1)"),
              "error 916 line 1: The server principal \"appuser\" is not able to access the database \"moks_1\" under the current "
              "security context.");
    EXPECT_EQ(rows(sa, "select a from moks_1.dbo.T1"), Events{"row 72"});
    EXPECT_EQ(rows(sa, "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where SUMMEID in (72, 73)"), Events{"row 1"});
}

// Two transactions that wait for each other: the one of lower DEADLOCK_PRIORITY gets 1205 and
// loses its transaction, the other goes on.
TEST_F(TriggerTest, ADeadlockEndsWithTheLowPriorityVictim) {
    start();
    Session& sa = session("sa");
    ASSERT_EQ(last(sa, "use moks; create table C (a int)"), "done");
    Session& job = session("sa");
    Session& app = session("sa");
    ASSERT_EQ(last(job, "SET DEADLOCK_PRIORITY LOW; BEGIN TRANSACTION; insert into moks.dbo.C values (1)"), "done 1");
    ASSERT_EQ(last(app, "BEGIN TRANSACTION; update moks.dbo.TBLPROTOKOLLSUMMENWT set WERT = 1 where SUMMEID = 1"), "done 10");
    auto appWaits = runBeside(app, "insert into moks.dbo.C values (2); COMMIT");
    ASSERT_FALSE(finished(appWaits));
    const Events lost = run(job, "select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT; select 'not reached'");
    ASSERT_EQ(lost.size(), 1u);
    EXPECT_EQ(lost[0].substr(0, 57), "error 1205 line 1: Transaction (Process ID 2) was deadloc");
    EXPECT_EQ(rows(job, "select @@trancount"), Events{"row 0"});
    ASSERT_TRUE(finished(appWaits, std::chrono::seconds(5)));
    EXPECT_EQ(appWaits.get(), (Events{"done 1", "done"}));
    EXPECT_EQ(rows(sa, "select a from moks.dbo.C"), Events{"row 2"});
}

// No circle, no victim: a session that converts its own shared lock waits for the other holder
// only, not for a request queued behind it.
TEST_F(TriggerTest, AConversionAheadOfTheQueueIsNoDeadlock) {
    start();
    Session& first = session("sa");
    Session& second = session("sa");
    Session& writer = session("sa");
    const std::string hold = "BEGIN TRANSACTION; select count(*) from " + kTable + " with (holdlock)";
    ASSERT_EQ(run(first, hold).back(), "done 1");
    ASSERT_EQ(run(second, hold).back(), "done 1");
    auto queued = runBeside(writer, "delete from " + kTable + " where SUMMEID = 1");
    ASSERT_FALSE(finished(queued));
    auto converting = runBeside(first, "update " + kTable + " set WERT = 0 where SUMMEID = 2; COMMIT");
    EXPECT_FALSE(finished(converting)) << "it waits for the second holder";
    EXPECT_EQ(run(second, "COMMIT"), Events{"done"});
    ASSERT_TRUE(finished(converting, std::chrono::seconds(5)));
    EXPECT_EQ(converting.get(), (Events{"done 10", "done"}));
    ASSERT_TRUE(finished(queued, std::chrono::seconds(5)));
    EXPECT_EQ(queued.get(), Events{"done 10"});
}

}  // namespace
