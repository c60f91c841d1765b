// The stand-in's application locks and local variables: sp_getapplock's return codes, who
// holds the lock and when it ends, and a database's extended properties.
#include <gtest/gtest.h>

#include <string>

#include "EngineSessions.h"

using namespace testserver;

namespace {

class AppLockTest : public EngineSessionsTest {
protected:
    void SetUp() override { startEngine(); }
    // sp_getapplock's return code for the session, as the row of its select.
    std::string take(Session& s, const std::string& owner, int timeout, const std::string& resource = "R") {
        const Events events = run(s, "declare @r int; exec @r = sp_getapplock @Resource = N'" + resource +
                                         "', @LockMode = 'Exclusive', @LockOwner = '" + owner +
                                         "', @LockTimeout = " + std::to_string(timeout) + "; select @r as Result");
        for (const std::string& e : events)
            if (e.rfind("row ", 0) == 0) return e.substr(4);
        return ::testing::PrintToString(events);
    }
};

TEST_F(AppLockTest, ASessionsLockKeepsOthersOutUntilItEnds) {
    Session& holder = session();
    Session& other = session();
    EXPECT_EQ(take(holder, "Session", 0), "0");
    // A transaction's end does not release what the session owns.
    run(holder, "begin transaction; commit transaction");
    EXPECT_EQ(take(other, "Session", 0), "-1");
    EXPECT_EQ(take(other, "Session", 200), "-1");
    // Another resource, or the same name in another database, is another lock.
    EXPECT_EQ(take(other, "Session", 0, "r"), "0");
    run(other, "use moks");
    EXPECT_EQ(take(other, "Session", 0), "0");
    run(other, "use master");

    // The waiter is granted once the holder's connection ends, and says that it waited.
    auto waiting = runBeside(other, "declare @r int; exec @r = sp_getapplock @Resource = N'R', @LockMode = "
                                    "'Exclusive', @LockOwner = 'Session', @LockTimeout = 10000; select @r");
    EXPECT_FALSE(finished(waiting));
    engine_->closeSession(holder);
    ASSERT_TRUE(finished(waiting, std::chrono::seconds(5)));
    EXPECT_EQ(waiting.get(), (Events{"done", "done", "cols -", "row 1", "done 1"}));
}

TEST_F(AppLockTest, ATransactionsLockEndsWithItAndNeedsOne) {
    Session& holder = session();
    Session& other = session();
    EXPECT_EQ(take(holder, "Transaction", 0), "-999");
    run(holder, "begin transaction");
    EXPECT_EQ(take(holder, "Transaction", 0), "0");
    EXPECT_EQ(take(other, "Session", 0), "-1");
    run(holder, "rollback transaction");
    EXPECT_EQ(take(other, "Session", 0), "0");
    EXPECT_EQ(run(holder, "exec sp_releaseapplock @Resource = N'R', @LockOwner = 'Session'"),
              (Events{"error 1223 line 1: Cannot release the application lock (Database Principal: 'public', "
                      "Resource: 'R') because it is not currently held."}));
    EXPECT_EQ(run(other, "exec sp_releaseapplock @Resource = N'R', @LockOwner = 'Session'; select "
                         "applock_test('public', N'R', 'Exclusive', 'Session') as Free"),
              (Events{"done", "cols Free", "row 1", "done 1"}));
}

TEST_F(AppLockTest, ADatabasesExtendedPropertyNeedsItsOwnerAndIsUndoneWithTheTransaction) {
    Session& admin = session();
    const std::string add = "exec moks.sys.sp_addextendedproperty @name = N'Mark', @value = N'v'";
    run(admin, "begin transaction; " + add + "; rollback transaction");
    EXPECT_EQ(run(admin, "select count(*) from moks.sys.extended_properties"), (Events{"cols -", "row 0", "done 1"}));
    EXPECT_EQ(run(admin, add), (Events{"done"}));
    EXPECT_EQ(run(admin, add), (Events{"error 15233 line 1: Property cannot be added. Property 'Mark' already exists for 'moks'."}));
    EXPECT_EQ(run(admin, "select class, name, value from moks.sys.extended_properties"),
              (Events{"cols class name value", "row 0 'Mark' 'v'", "done 1"}));
    // A login without a user in the database may not reach it; its user may not alter it.
    EXPECT_EQ(run(session("fremder"), "exec moks.sys.sp_addextendedproperty @name = N'X'").front().substr(0, 10), "error 916 ");
    run(admin, "use moks; create user fremder");
    EXPECT_EQ(run(session("fremder"), "exec moks.sys.sp_addextendedproperty @name = N'X'"),
              (Events{"error 15247 line 1: User does not have permission to perform this action."}));
}

}  // namespace
