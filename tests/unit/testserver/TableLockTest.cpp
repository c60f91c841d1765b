// The stand-in's table locks between sessions: what a transaction's locks hold back, what goes
// on beside them, how long a statement waits, and what it meets after the wait.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "EngineSessions.h"

using namespace testserver;

namespace {

class TableLockTest : public EngineSessionsTest {
protected:
    void SetUp() override { startEngine(); }
    Events count(const std::string& table = kTable) {
        Session probe;
        probe.id = 99;
        return run(probe, "select count(*) from " + table);
    }
};

// For each way a transaction takes its lock: whether another session's read and write of that
// table wait until it ends, while a third session's work on another table of the same database
// goes on meanwhile and survives the rollback.
TEST_F(TableLockTest, ATransactionsLockHoldsBackItsTableOnly) {
    struct Case {
        std::string name;
        std::string lockingStatement;
        bool readsWait;
        bool writesWait;
    } cases[] = {
        {"TABLOCKX", "select count(*) from " + kTable + " with (tablockx, holdlock)", true, true},
        {"a row change", "delete from " + kTable + " where SUMMEID = 1", true, true},
        {"DDL", "create index ix on " + kTable + " (WERT)", true, true},
        {"HOLDLOCK", "select count(*) from " + kTable + " with (holdlock)", false, true},
        {"a plain read", "select count(*) from " + kTable, false, false},
    };
    int id = 1;  // names each case's table of its own
    int rows = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Session& holder = session();
        Session& reader = session();
        Session& writer = session();
        Session& bystander = session();
        id += 4;
        const std::string other = "moks.dbo.other" + std::to_string(id);
        const Events held = run(holder, "begin tran; " + c.lockingStatement);
        ASSERT_EQ(held.size(), c.lockingStatement.rfind("select", 0) == 0 ? 4u : 2u) << ::testing::PrintToString(held);

        auto read = runBeside(reader, "select count(*) from " + kTable);
        // The read asks first: a write waiting before it would hold it back (the lock queue).
        EXPECT_EQ(finished(read), !c.readsWait);
        auto write = runBeside(writer, "insert into " + kTable + " values (" + std::to_string(1000 + id) + ", 'X', 1.5)");
        EXPECT_EQ(run(bystander, "create table " + other + " (a int); insert into " + other + " values (7)"),
                  (Events{"done", "done 1"}));
        EXPECT_EQ(finished(write), !c.writesWait);

        EXPECT_EQ(run(holder, "rollback"), Events{"done"});
        EXPECT_EQ(write.get(), Events{"done 1"});
        EXPECT_EQ(read.get().at(0), "cols -");
        EXPECT_EQ(count(kTable), (Events{"cols -", "row " + std::to_string(++rows), "done 1"})) << "the rollback undid too little";
        EXPECT_EQ(count(other), (Events{"cols -", "row 1", "done 1"})) << "the rollback took another session's work";
    }
}

// A transaction ends by COMMIT, ROLLBACK or its connection ending; each releases the lock.
TEST_F(TableLockTest, EveryEndOfTheTransactionReleasesItsLocks) {
    for (const std::string ending : {"commit", "rollback", "disconnect"}) {
        SCOPED_TRACE(ending);
        Session& holder = session();
        Session& writer = session();
        run(holder, "begin tran; update " + kTable + " set WERT = 0 where SUMMEID = 2");
        auto write = runBeside(writer, "update " + kTable + " set WERT = 5 where SUMMEID = 2");
        EXPECT_FALSE(finished(write));
        if (ending == "disconnect")
            engine_->closeSession(holder);
        else
            run(holder, ending);
        EXPECT_EQ(write.get(), Events{"done 10"});
    }
}

TEST_F(TableLockTest, AWaitEndsAtTheSessionsLockTimeout) {
    Session& holder = session();
    Session& waiter = session();
    run(holder, "begin tran; select 1 from " + kTable + " with (tablockx)");
    struct Case {
        std::string setting;
        long long atLeastMs;
    } cases[] = {{"set lock_timeout 0", 0}, {"set lock_timeout 250", 250}};
    for (const auto& c : cases) {
        const auto began = std::chrono::steady_clock::now();
        // The error fails the statement only: the batch goes on.
        EXPECT_EQ(run(waiter, c.setting + "; select count(*) from " + kTable + "; select 2 as two"),
                  (Events{"done", "error 1222 line 1: Lock request time out period exceeded.", "cols two", "row 2", "done 1"}))
            << c.setting;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
        EXPECT_GE(waited.count(), c.atLeastMs) << c.setting;
        EXPECT_LT(waited.count(), c.atLeastMs + 5000) << c.setting;
    }
    // Under XACT_ABORT the time-out undoes the waiter's own transaction.
    EXPECT_EQ(run(waiter, "set xact_abort on; begin tran; create table moks.dbo.mine (a int); select * from " + kTable +
                              "; select 3"),
              (Events{"done", "done", "done", "error 1222 line 1: Lock request time out period exceeded."}));
    EXPECT_EQ(run(waiter, "set lock_timeout -1; select @@trancount as n, count(*) as tables from moks.sys.tables where name = 'mine'"),
              (Events{"done", "cols n tables", "row 0 0", "done 1"}));
    run(holder, "commit");
}

// The switch-over a run makes: a statement that waited for the old table while it was dropped
// and replaced by a synonym fails with 208 instead of writing anywhere; the next one writes
// through the synonym. When the holder rolls back instead, the waiting write lands.
TEST_F(TableLockTest, AStatementWaitingForATableDroppedMeanwhileFails) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        TempFolder folder;
        startEngine({}, &folder);
        Session& run_ = session();
        Session& app = session();
        run(run_, "create table moks.dbo.copy (SUMMEID int not null, NAEHRWERTCD varchar(10) not null, WERT float null)");
        run(run_, "begin tran; insert into moks.dbo.copy select * from " + kTable + " with (tablockx, holdlock)");
        auto write = runBeside(app, "insert into " + kTable + " values (500, 'ENERC', 1)");
        EXPECT_FALSE(finished(write));
        EXPECT_EQ(run(run_, std::string("use moks; drop table TBLPROTOKOLLSUMMENWT; create synonym TBLPROTOKOLLSUMMENWT for "
                                        "moks.dbo.copy; ") +
                                (commit ? "commit" : "rollback")),
                  (Events{"db master -> moks", "done", "done", "done", "done"}));
        if (commit) {
            EXPECT_EQ(write.get(), Events{"error 208 line 1: Invalid object name 'moks.dbo.TBLPROTOKOLLSUMMENWT'."});
            EXPECT_EQ(run(app, "insert into " + kTable + " values (501, 'ENERC', 1)"), Events{"done 1"});
            EXPECT_EQ(count(), (Events{"cols -", "row 21", "done 1"}));
            EXPECT_EQ(count("moks.dbo.copy"), (Events{"cols -", "row 21", "done 1"}));
        } else {
            EXPECT_EQ(write.get(), Events{"done 1"});
            EXPECT_EQ(count(), (Events{"cols -", "row 21", "done 1"}));
            EXPECT_EQ(count("moks.dbo.copy"), (Events{"cols -", "row 0", "done 1"}));
        }
        stopEngine();
    }
}

}  // namespace
