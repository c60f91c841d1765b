// The login guard: a driver's connect that does not return in time is abandoned, the
// attempt ends at its time-out or on a cancel, and a late connection is closed.
#include "data/LoginGuard.h"

#include "data/ADODB.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// What a held driver and its connections share; it outlives an abandoned attempt's thread.
struct THeldState {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Released = false;
    bool Refuse = false;
    int Entered = 0;
    int LastTimeout = -1;
    int Closed = 0;
    std::thread::id Thread;

    // Waits at most Limit for Condition; true when it holds. In short slices, since MinGW's
    // threads under Wine can lose a wake-up.
    template <class TCondition> bool WaitFor(std::chrono::seconds limit, TCondition condition) {
        std::unique_lock<std::mutex> lock(Lock);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition() && std::chrono::steady_clock::now() < deadline)
            Changed.wait_for(lock, std::chrono::milliseconds(50));
        return condition();
    }
};

class TFakeConnection : public IDriverConnection {
public:
    explicit TFakeConnection(std::shared_ptr<THeldState> state) : State(std::move(state)) {}
    ~TFakeConnection() override {
        std::lock_guard<std::mutex> lock(State->Lock);
        ++State->Closed;
        State->Changed.notify_all();
    }
    void Execute(const std::string&, int) override {}
    TResultSet Query(const std::string&, int) override { return {}; }
    bool InTransaction() const override { return false; }
    void BeginTransaction() override {}
    void CommitTransaction() override {}
    void RollbackTransaction() override {}

private:
    std::shared_ptr<THeldState> State;
};

// A driver whose connect waits until the test releases it, then opens or refuses.
class THeldDriver : public IDataDriver {
public:
    std::unique_ptr<IDriverConnection> Connect(const std::string&, int timeoutSeconds) override {
        std::unique_lock<std::mutex> lock(State->Lock);
        ++State->Entered;
        State->LastTimeout = timeoutSeconds;
        State->Thread = std::this_thread::get_id();
        State->Changed.notify_all();
        while (!State->Released)
            State->Changed.wait_for(lock, std::chrono::milliseconds(50));
        if (State->Refuse)
            throw EDatabaseError(std::vector<TDiagnostic>{{"Login failed for user 'u'.", "28000", 18456}});
        return std::make_unique<TFakeConnection>(State);
    }
    std::string ProviderName() const override { return "Held"; }

    void Release() {
        std::lock_guard<std::mutex> lock(State->Lock);
        State->Released = true;
        State->Changed.notify_all();
    }

    std::shared_ptr<THeldState> State = std::make_shared<THeldState>();
};

// The records of the error the attempt raised, or none when it raised nothing.
std::vector<TDiagnostic> attemptError(TLoginGuard& guard, const std::shared_ptr<IDataDriver>& driver,
                                      int timeoutSeconds) {
    try {
        guard.Connect(driver, "Data Source=db", timeoutSeconds);
    } catch (const EDatabaseError& error) {
        return error.Records;
    }
    return {};
}

TEST(LoginGuard, TheDriversAnswerInTimeStands) {
    for (const bool refuse : {false, true}) {
        SCOPED_TRACE(refuse);
        auto driver = std::make_shared<THeldDriver>();
        driver->State->Refuse = refuse;
        driver->Release();
        TLoginGuard guard;
        if (refuse) {
            EXPECT_EQ(attemptError(guard, driver, 600),
                      (std::vector<TDiagnostic>{{"Login failed for user 'u'.", "28000", 18456}}));
        } else {
            auto connection = guard.Connect(driver, "Data Source=db", 600);
            EXPECT_NE(connection, nullptr);
            EXPECT_EQ(driver->State->Closed, 0);
        }
        // The driver's own time-out is a second later than the guard's, on a thread of its own.
        EXPECT_EQ(driver->State->LastTimeout, 601);
        EXPECT_NE(driver->State->Thread, std::this_thread::get_id());
    }
}

TEST(LoginGuard, WithoutTimeOutTheDriverIsAskedDirectly) {
    auto driver = std::make_shared<THeldDriver>();
    driver->Release();
    TLoginGuard guard;
    EXPECT_NE(guard.Connect(driver, "Data Source=db", 0), nullptr);
    EXPECT_EQ(driver->State->LastTimeout, 0);
    EXPECT_EQ(driver->State->Thread, std::this_thread::get_id());
}

TEST(LoginGuard, AHangingDriverIsAbandonedAtTheTimeOutAndItsLateConnectionClosed) {
    auto driver = std::make_shared<THeldDriver>();
    TLoginGuard guard;
    EXPECT_EQ(attemptError(guard, driver, 1),
              (std::vector<TDiagnostic>{{LoginTimeoutText, "HYT00", 0}}));
    // The attempt ended while the driver still held it.
    EXPECT_EQ(driver->State->Entered, 1);
    EXPECT_EQ(driver->State->Closed, 0);

    driver->Release();
    EXPECT_TRUE(driver->State->WaitFor(60s, [&] { return driver->State->Closed == 1; }));
}

TEST(LoginGuard, CancelEndsTheWaitingAttemptAndEveryLaterOne) {
    auto driver = std::make_shared<THeldDriver>();
    TLoginGuard guard;
    std::thread canceller([&] {
        driver->State->WaitFor(60s, [&] { return driver->State->Entered == 1; });
        guard.Cancel();
    });
    const std::vector<TDiagnostic> cancelled{{LoginCancelledText, "HY008", 0}};
    EXPECT_EQ(attemptError(guard, driver, 600), cancelled);
    canceller.join();
    EXPECT_EQ(attemptError(guard, driver, 600), cancelled);
    EXPECT_EQ(driver->State->Entered, 1);

    driver->Release();
    EXPECT_TRUE(driver->State->WaitFor(60s, [&] { return driver->State->Closed == 1; }));
}

// The connection opens through its guard: a cancel from another thread ends its Open.
TEST(LoginGuard, ACancelledConnectionDoesNotOpen) {
    auto driver = std::make_shared<THeldDriver>();
    TADOConnection connection(driver);
    connection.ConnectionTimeout = 600;
    connection.SetConnectionString("Data Source=db");
    std::thread canceller([&] {
        driver->State->WaitFor(60s, [&] { return driver->State->Entered == 1; });
        connection.CancelOpen();
    });
    try {
        connection.Open();
        ADD_FAILURE() << "opened";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message, LoginCancelledText);
    }
    canceller.join();
    EXPECT_FALSE(connection.Connected());
    driver->Release();
    EXPECT_TRUE(driver->State->WaitFor(60s, [&] { return driver->State->Closed == 1; }));
}

// A driver that refuses every login at once, as a closed port does: each attempt's thread ends
// before its starter has gone on, the moment at which a detached thread was lost.
class TRefusingDriver : public IDataDriver {
public:
    std::unique_ptr<IDriverConnection> Connect(const std::string&, int) override {
        throw EDatabaseError(std::vector<TDiagnostic>{{"Unable to connect: Adaptive Server is unavailable", "08S01", 0}});
    }
    std::string ProviderName() const override { return "Refusing"; }
};

// Many refused logins one after the other: every attempt answers, none hangs, and every
// attempt's thread is joined.
TEST(LoginGuard, ManyRefusedLoginsLoseNoThread) {
    auto driver = std::make_shared<TRefusingDriver>();
    constexpr int Attempts = 500;
    int refused = 0;
    for (int i = 0; i < Attempts; ++i) {
        TLoginGuard guard;
        if (attemptError(guard, driver, 30).size() == 1) ++refused;
    }
    EXPECT_EQ(refused, Attempts);
    EXPECT_TRUE(WaitForLoginAttempts(std::chrono::seconds(60)));
    EXPECT_EQ(LoginAttemptThreads(), 0);
}

// An abandoned attempt keeps its thread until the driver returns; then it is joined, and the
// program's end does not wait for more than it allows.
TEST(LoginGuard, AnAbandonedAttemptIsJoinedOnceItsDriverReturns) {
    ASSERT_TRUE(WaitForLoginAttempts(std::chrono::seconds(60)));
    auto driver = std::make_shared<THeldDriver>();
    TLoginGuard guard;
    std::thread canceller([&] {
        driver->State->WaitFor(60s, [&] { return driver->State->Entered == 1; });
        guard.Cancel();
    });
    EXPECT_EQ(attemptError(guard, driver, 600), (std::vector<TDiagnostic>{{LoginCancelledText, "HY008", 0}}));
    canceller.join();

    // Still inside the driver: the wait ends at its limit, and says so.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(WaitForLoginAttempts(std::chrono::milliseconds(300)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(LoginAttemptThreads(), 1);

    driver->Release();
    EXPECT_TRUE(WaitForLoginAttempts(std::chrono::seconds(60)));
    EXPECT_EQ(LoginAttemptThreads(), 0);
    EXPECT_EQ(driver->State->Closed, 1);
}

} // namespace
