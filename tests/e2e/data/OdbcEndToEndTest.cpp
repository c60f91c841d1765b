// The ODBC driver through unixODBC and FreeTDS against moks-testserver on a free local port.
#include "data/ADODB.h"
#include "data/ConnectionString.h"
#include "data/DBExtender.h"
#include "data/OdbcDriver.h"
#include "ServerProcess.h"
#include "UnusedPort.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

// Passwords that need quoting in the connection string, and a brace for FreeTDS.
const std::string kPassword = "p;w=d 'x\" ";
const std::string kBracePassword = "p}w='d\"x";
const std::string kMoksFile = "D:\\SQL\\Data\\moks.mdf";

// The stand-in with our login, a small moks and its file path; ConnectionString in the
// program's own form.
class TTestServer {
public:
    explicit TTestServer(const std::vector<std::string>& extra)
        : Server(arguments(extra))
    {
    }

    static std::vector<std::string> arguments(const std::vector<std::string>& extra)
    {
        std::vector<std::string> args = {"--login", "moksuser:" + kPassword,
                                         "--login", "brace:" + kBracePassword, "--moks-rows", "3",
                                         "--moks-file", kMoksFile};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    std::string ConnectionString(const std::string& user, const std::string& password) const
    {
        return "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=127.0.0.1," +
               std::to_string(Server.port()) + ";User ID=" + QuoteOleDbValue(user) +
               ";Password=" + QuoteOleDbValue(password);
    }

    booster::test::TestServer Server;
};

std::shared_ptr<IDataDriver> freeTds()
{
    return CreateOdbcDriver({"FreeTDS", ""});
}

} // namespace

TEST(OdbcEndToEnd, GoodLoginOpensAndReadsTheDatabaseFile)
{
    TTestServer server({});
    for (const auto& [user, password] : {std::pair{"moksuser", kPassword}, std::pair{"brace", kBracePassword}}) {
        TADOConnection connection(freeTds());
        TDBExtender extender(&connection, server.ConnectionString(user, password));
        EXPECT_TRUE(connection.Connected()) << user;
        TADOQuery* query = extender.QueryFactory().GetQuery();
        query->SetSQL("use moks;select filename from sysfiles;");
        query->Open();
        // sysfiles.filename is nchar(260): the server pads it with blanks.
        std::string filename = query->FieldAsString("filename");
        filename.erase(filename.find_last_not_of(' ') + 1);
        EXPECT_EQ(filename, kMoksFile) << user;
    }
}

// FreeTDS reports a refused login in two records, its own "Unable to connect" and the
// server's: the message is the server's, untagged; the records stay whole for the details.
TEST(OdbcEndToEnd, RejectedLoginGivesTheServersTextAndKeepsEveryRecordWhole)
{
    TTestServer server({});
    TADOConnection connection(freeTds());
    try {
        TDBExtender extender(&connection, server.ConnectionString("moksuser", "wrong"));
        FAIL() << "login accepted";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message, "Login failed for user 'moksuser'.");
        const auto whole = error.EngineMessages();
        EXPECT_NE(std::find(whole.begin(), whole.end(),
                            "[FreeTDS][SQL Server]Login failed for user 'moksuser'."),
                  whole.end())
            << ::testing::PrintToString(whole);
    }
    EXPECT_FALSE(connection.Connected());
}

TEST(OdbcEndToEnd, UseInABatchCarriesOverToLaterBatches)
{
    TTestServer server({});
    TADOConnection connection(freeTds());
    TDBExtender extender(&connection, server.ConnectionString("moksuser", kPassword));
    TADOQuery* query = extender.QueryFactory().GetQuery();
    query->SetSQL("use master; use moks;");
    query->ExecSQL();
    query->SetSQL("select count(*) as n from TBLPROTOKOLLSUMMENWT");
    query->Open();
    EXPECT_EQ(query->FieldAsString("n"), "3");
}

TEST(OdbcEndToEnd, ErrorInTheSecondStatementFailsTheBatch)
{
    TTestServer server({"--fail", "kaputt=50000:Änderung fehlgeschlagen"});
    TADOConnection connection(freeTds());
    TDBExtender extender(&connection, server.ConnectionString("moksuser", kPassword));
    TADOQuery* query = extender.QueryFactory().GetQuery();
    struct TCase {
        std::string sql;
        std::string message;
    } cases[] = {
        {"use master;select * from nosuchtable;", "Invalid object name 'nosuchtable'."},
        {"use master;select 'kaputt';", "Änderung fehlgeschlagen"},
    };
    for (const auto& c : cases) {
        query->SetSQL(c.sql);
        try {
            query->ExecSQL();
            ADD_FAILURE() << "no error for " << c.sql;
        } catch (const EDatabaseError& error) {
            EXPECT_EQ(error.Message, c.message) << c.sql;
        }
    }
    // The connection is still usable afterwards.
    query->SetSQL("use master;");
    EXPECT_NO_THROW(query->ExecSQL());
}

TEST(OdbcEndToEnd, DroppedConnectionMidBatchIsAnError)
{
    TTestServer server({"--drop", "dropme"});
    TADOConnection connection(freeTds());
    TDBExtender extender(&connection, server.ConnectionString("moksuser", kPassword));
    TADOQuery* query = extender.QueryFactory().GetQuery();
    query->SetSQL("use master;select 'dropme';use moks;");
    EXPECT_THROW(query->ExecSQL(), EDatabaseError);
    query->SetSQL("use master;");
    EXPECT_THROW(query->ExecSQL(), EDatabaseError);
}

TEST(OdbcEndToEnd, UnreachableServerIsAnError)
{
    const int port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);

    TADOConnection connection(freeTds());
    const std::string text =
        "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=127.0.0.1," +
        std::to_string(port) + ";User ID=moksuser;Password=x";
    try {
        TDBExtender extender(&connection, text);
        FAIL() << "connected to a closed port";
    } catch (const EDatabaseError& error) {
        EXPECT_FALSE(error.Message.empty());
    }
    EXPECT_FALSE(connection.Connected());
}

// Cancel from another thread reaches the statement that runs: the driver sends an ATTENTION,
// the stand-in interrupts its work at once, and the statement fails. The cancel stays: a
// statement started after it fails at once, without reaching the server. Also when the whole
// session runs through TLS, where the ATTENTION arrives as a TLS record while the server sends rows.
TEST(OdbcEndToEnd, CancelEndsTheRunningStatementAndEveryLaterOne)
{
    for (const bool encrypted : {false, true}) {
        SCOPED_TRACE(encrypted ? "the whole session encrypted" : "the login encrypted");
        std::vector<std::string> options{"--moks-rows", "3000", "--slow", "waitfor_marker=60"};
        if (encrypted) options.insert(options.end(), {"--encryption", "forced"});
        TTestServer server(options);
        // One statement held by --slow before it runs, one that keeps SQLite busy for minutes.
        for (const std::string& sql :
             {std::string("select 1 as waitfor_marker"),
              std::string("use moks; select count(*) from TBLPROTOKOLLSUMMENWT a, TBLPROTOKOLLSUMMENWT b, "
                          "TBLPROTOKOLLSUMMENWT c")}) {
            TOdbcSettings settings("FreeTDS", "");
            // Off: FreeTDS asks for the login alone to be encrypted, unless the server forces more.
            settings.Encryption = encrypted ? EEncryption::Required : EEncryption::Off;
            TADOConnection connection(CreateOdbcDriver(settings));
            TDBExtender extender(&connection, server.ConnectionString("moksuser", kPassword));
            ASSERT_TRUE(connection.Connected());
            const auto started = std::chrono::steady_clock::now();
            std::thread canceller([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                connection.Cancel();
            });
            auto stateOf = [&](const std::string& statement) {
                try {
                    connection.Execute(statement);
                } catch (const EDatabaseError& e) {
                    return e.Records.empty() ? std::string() : e.Records.front().SqlState;
                }
                return std::string("none");
            };
            const std::string state = stateOf(sql);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            canceller.join();
            EXPECT_EQ(state, "HY008") << sql;  // operation cancelled
            EXPECT_GE(seconds, 0.45) << sql;   // it was still running when the cancel came
            EXPECT_LT(seconds, 10.0) << sql;
            EXPECT_EQ(stateOf("use moks; drop table TBLPROTOKOLLSUMMENWT"), "HY008");
        }
        // Nothing after the cancel reached the server.
        TADOConnection check(freeTds());
        TDBExtender checkExtender(&check, server.ConnectionString("moksuser", kPassword));
        EXPECT_NO_THROW(check.Execute("use moks; select count(*) from TBLPROTOKOLLSUMMENWT"));
    }
}
