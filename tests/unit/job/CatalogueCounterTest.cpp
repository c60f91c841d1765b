// The catalogue's count on a connection of its own: what it asks, how it reads the answer, and
// which failures it lets pass (a lock met under LOCK_TIMEOUT 0) or hands on (anything else).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "data/DBExtender.h"
#include "data/DataDriver.h"
#include "job/CatalogueCounter.h"

namespace {

// A server whose answers to the copied-rows question are given in turn: a count, or a failure
// with the server's error number. The session settings and the total always go through.
class TCountingServer : public IDataDriver {
public:
    struct TAnswer {
        std::string Count;  // "" for NULL
        long Error = 0;     // a failure with this number instead
    };

    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString, int) override {
        ConnectionStrings.push_back(connectionString);
        return std::make_unique<TConnection>(*this);
    }
    std::string ProviderName() const override { return "Counting"; }

    std::deque<TAnswer> Copied;
    std::vector<std::string> ConnectionStrings;
    std::vector<std::string> Statements;

private:
    class TConnection : public IDriverConnection {
    public:
        explicit TConnection(TCountingServer& server) : Server(server) {}
        void Execute(const std::string& sql, int) override { Server.Statements.push_back(sql); }
        TResultSet Query(const std::string& sql, int) override {
            Server.Statements.push_back(sql);
            if (sql == SourceRowsQuery) return {{"CountedRows"}, {{"1000"}}};
            const TAnswer answer = Server.Copied.front();
            Server.Copied.pop_front();
            if (answer.Error)
                throw EDatabaseError(std::vector<TDiagnostic>{{"error " + std::to_string(answer.Error), "42000", answer.Error}});
            return {{"CountedRows"}, {{answer.Count.empty() ? TCell() : TCell(answer.Count)}}};
        }
        bool InTransaction() const override { return false; }
        void BeginTransaction() override {}
        void CommitTransaction() override {}
        void RollbackTransaction() override {}

    private:
        TCountingServer& Server;
    };
};

TEST(CatalogueCounter, AsksWithoutWaitingAndKeepsTheLastCountPastALock) {
    auto server = std::make_shared<TCountingServer>();
    server->Copied = {{"250"}, {"", 1222}, {"500"}, {""}, {"", 297}};
    TCatalogueCounter counter(server, "Data Source=srv;User ID=sa;Password=x", 15);
    counter.Open();

    EXPECT_EQ(server->ConnectionStrings, std::vector<std::string>{"Data Source=srv;User ID=sa;Password=x"});
    // Its own settings come after the opener's, whose lock time-out of 30 minutes they replace.
    const auto at = [&](const std::string& statement) {
        return std::find(server->Statements.begin(), server->Statements.end(), statement) - server->Statements.begin();
    };
    const auto sent = static_cast<std::ptrdiff_t>(server->Statements.size());
    ASSERT_LT(at(SessionSettings[0]), sent);
    for (const char* setting : CounterSessionSettings) {
        EXPECT_LT(at(setting), sent) << setting;
        EXPECT_GT(at(setting), at(SessionSettings[0])) << setting;
    }
    EXPECT_EQ(counter.SourceRows(), 1000);
    EXPECT_EQ(counter.CopiedRows(), 250);
    EXPECT_EQ(counter.CopiedRows(), 250);  // 1222: the last count again
    EXPECT_EQ(counter.CopiedRows(), 500);
    EXPECT_EQ(counter.CopiedRows(), std::nullopt);  // NULL: the server does not tell
    // No VIEW DATABASE STATE (297): the poller stops asking.
    EXPECT_THROW(counter.CopiedRows(), EDatabaseError);
}

}  // namespace
