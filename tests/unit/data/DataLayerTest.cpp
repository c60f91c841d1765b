// TADOConnection/TADOQuery, the connection opener and the query pool on the scripted driver.
#include "data/ADODB.h"
#include "data/DBExtender.h"
#include "ScriptedDriver.h"
#include "errors/uError.h"
#include "log/uLog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kGood =
    "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=db;"
    "User ID=sa;Password=qorvy!742906#";
const std::string kOther =
    "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=db;"
    "Trusted_Connection=true;Integrated Security=SSPI;";
const std::vector<std::string> kSets = {"set lock_timeout 1800000", "set deadlock_priority low",
                                        "set implicit_transactions off"};

struct TTraceLine {
    std::string Method;
    std::string Message;
    TLogKind Kind;
};

class TRecordingWriter : public TLogWriter {
public:
    explicit TRecordingWriter(std::vector<TTraceLine>& lines) : TLogWriter("memory"), Lines(lines) {}
    bool ClearTarget() override { return true; }
    void Write(int32_t, const std::string& method, const std::string& message, TLogKind kind,
               const std::string&, const std::string&) override
    {
        Lines.push_back({method, message, kind});
    }
    std::vector<TTraceLine>& Lines;
};

class DataLayer : public ::testing::Test {
protected:
    void SetUp() override
    {
        LogModuleInitialize();
        GlobalLog->AddWriter(std::make_unique<TRecordingWriter>(Trace));
        Driver = std::make_shared<TScriptedDriver>();
        Connection = std::make_unique<TADOConnection>(Driver);
    }
    void TearDown() override
    {
        Connection.reset();
        LogModuleFinalize();
    }

    std::vector<std::string> TraceTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& line : Trace)
            texts.push_back(line.Method + "|" + line.Message);
        return texts;
    }

    std::vector<TTraceLine> Trace;
    std::shared_ptr<TScriptedDriver> Driver;
    std::unique_ptr<TADOConnection> Connection;
};

} // namespace

TEST_F(DataLayer, OpenerOpensWithTimeoutsAndSessionSettings)
{
    TDBExtender extender(Connection.get(), kGood);
    EXPECT_TRUE(Connection->Connected());
    EXPECT_EQ(extender.Connection, Connection.get());
    EXPECT_EQ(Connection->ConnectionTimeout, 600);
    EXPECT_EQ(Connection->CommandTimeout, 0);
    // The driver's own login time-out is a second after the one that ends the attempt.
    EXPECT_EQ(Driver->LastLoginTimeout(), 601);
    EXPECT_EQ(Driver->LastCommandTimeout(), 0);
    EXPECT_THAT(Driver->ConnectionStrings(), ElementsAre(kGood));
    EXPECT_EQ(Driver->Statements(), kSets);
    EXPECT_FALSE(extender.HasQueryFactory());

    const std::string masked =
        "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=db;"
        "User ID=sa;Password=********";
    EXPECT_THAT(TraceTexts(),
                ElementsAre("TDBExtender.create|" + masked, "TDBExtender.OpenConnection|enter",
                            "|" + masked, "|Scripted", "TDBExtender.OpenConnection| Opened",
                            "TDBExtender.OpenConnection|exit", "TDBExtender.create|Exit"));
    for (const auto& line : Trace) {
        EXPECT_EQ(line.Kind, lkTrace);
        EXPECT_THAT(line.Message, Not(HasSubstr("qorvy")));
    }
}

TEST_F(DataLayer, EachRefusedSessionSettingIsSkippedAlone)
{
    for (const auto& refused : kSets) {
        auto driver = std::make_shared<TScriptedDriver>();
        driver->FailStatement(refused, {"Incorrect syntax near 'x'."});
        TADOConnection connection(driver);
        TDBExtender extender(&connection, kGood);
        EXPECT_TRUE(connection.Connected()) << refused;
        EXPECT_EQ(driver->Statements(), kSets) << refused;
    }
}

TEST_F(DataLayer, RefusedLoginPropagatesEveryDiagnostic)
{
    Driver->RefuseConnection("User ID=sa", {"Login failed for user 'sa'.", "Unable to connect"});
    try {
        TDBExtender extender(Connection.get(), kGood);
        FAIL() << "the opener must not exist";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message, "Login failed for user 'sa'.");
        EXPECT_THAT(error.EngineMessages(), ElementsAre("Login failed for user 'sa'.", "Unable to connect"));
        try {
            RaiseApplicationError(&error, "Verbindung fehlgeschlagen");
        } catch (const EApplicationError& wrapped) {
            ASSERT_EQ(wrapped.Lines.size(), 1u);
            EXPECT_EQ(wrapped.Lines[0].Text, "EDatabaseError: Login failed for user 'sa'.");
            EXPECT_THAT(*wrapped.Lines[0].Details,
                        ElementsAre("Login failed for user 'sa'.", "Unable to connect"));
        }
    }
    EXPECT_FALSE(Connection->Connected());
    EXPECT_TRUE(Driver->Statements().empty());
    EXPECT_THAT(TraceTexts(), Not(::testing::Contains("TDBExtender.create|Exit")));
}

TEST_F(DataLayer, OpenTransactionIsRefusedBeforeTheConnectionIsTouched)
{
    Connection->SetConnectionString(kGood);
    Connection->Open();
    Connection->BeginTrans();
    try {
        TDBExtender extender(Connection.get(), kOther);
        FAIL() << "no refusal";
    } catch (const EApplicationError& error) {
        EXPECT_EQ(error.Message, "Transaction in Progress");
        EXPECT_TRUE(error.Lines.empty());
    }
    EXPECT_TRUE(Connection->Connected());
    EXPECT_EQ(Connection->ConnectionString(), kGood);
    EXPECT_THAT(Driver->ConnectionStrings(), ElementsAre(kGood));
    EXPECT_THAT(TraceTexts(), ::testing::Contains("TDBExtender.OpenConnection|Exception Transaction Active"));
}

TEST_F(DataLayer, SecondOpenerReopensWithItsOwnString)
{
    auto first = std::make_unique<TDBExtender>(Connection.get(), kGood);
    TDBExtender second(Connection.get(), kOther);
    EXPECT_EQ(Connection->ConnectionString(), kOther);
    const auto events = Driver->Events();
    std::vector<std::pair<TScriptedEvent::TKind, std::string>> opens;
    for (const auto& event : events)
        if (event.Kind == TScriptedEvent::TKind::Open || event.Kind == TScriptedEvent::TKind::Close)
            opens.emplace_back(event.Kind, event.Text);
    EXPECT_THAT(opens, ElementsAre(std::pair{TScriptedEvent::TKind::Open, kGood},
                                   std::pair{TScriptedEvent::TKind::Close, kGood},
                                   std::pair{TScriptedEvent::TKind::Open, kOther}));
    EXPECT_EQ(Driver->StatementsOn("Integrated"), kSets);
    EXPECT_EQ(Driver->OpenConnections(), 1);
}

TEST_F(DataLayer, PoolNamesReusesLastReleasedFirstAndResetsQueries)
{
    TDBExtender extender(Connection.get(), kGood);
    TQueryFactory& pool = extender.QueryFactory();
    EXPECT_TRUE(extender.HasQueryFactory());

    TADOQuery* one = pool.GetQuery();
    TADOQuery* two = pool.GetQuery();
    EXPECT_EQ(one->Name, "ADOQuery1");
    EXPECT_EQ(two->Name, "ADOQuery2");
    EXPECT_EQ(one->CommandTimeout, 0);
    EXPECT_EQ(one->Connection(), Connection.get());
    EXPECT_FALSE(one->Active());

    one->SetSQL("select 1");
    one->Filter = "x = 1";
    one->Filtered = true;
    one->ExecuteOptions = TExecuteOption::ExecuteNoRecords;
    extender.ReleaseQuery(one);
    extender.ReleaseQuery(two);
    EXPECT_EQ(pool.Used.Count(), 0);
    EXPECT_EQ(pool.Free.Count(), 2);

    EXPECT_EQ(pool.GetQuery(), two);
    TADOQuery* again = pool.GetQuery();
    EXPECT_EQ(again, one);
    EXPECT_TRUE(again->SQL().empty());
    EXPECT_FALSE(again->Active());
    EXPECT_TRUE(again->Filter.empty());
    EXPECT_FALSE(again->Filtered);
    EXPECT_EQ(again->ExecuteOptions, TExecuteOption::None);
    EXPECT_EQ(pool.Counter, 2);
    EXPECT_EQ(pool.GetQuery()->Name, "ADOQuery3");

    int created = 0;
    for (const auto& line : Trace)
        created += line.Message == "TQueryFactory.createQuery created" && line.Kind == lkTrace;
    EXPECT_EQ(created, 3);
}

TEST_F(DataLayer, DoubleAndForeignReleasesLeaveTheListsAlone)
{
    TQueryFactory pool;
    pool.SetConnection(Connection.get());
    TADOQuery* query = pool.GetQuery();
    pool.ReleaseQuery(query);
    pool.ReleaseQuery(query);
    EXPECT_EQ(pool.Free.Count(), 1);
    EXPECT_EQ(pool.Used.Count(), 0);

    TADOQuery foreign;
    foreign.SetSQL("select 1");
    pool.ReleaseQuery(&foreign);
    EXPECT_TRUE(foreign.SQL().empty());
    EXPECT_EQ(pool.Free.Count(), 1);
    EXPECT_EQ(pool.Used.Count(), 0);
}

TEST_F(DataLayer, DestroyingThePoolDestroysUsedAndFreeQueries)
{
    auto extender = std::make_unique<TDBExtender>(Connection.get(), kGood);
    TADOQuery* given = extender->QueryFactory().GetQuery();
    extender->ReleaseQuery(extender->QueryFactory().GetQuery());
    EXPECT_NE(given, nullptr);
    EXPECT_EQ(Connection->DataSetCount(), 2);
    extender.reset();
    EXPECT_EQ(Connection->DataSetCount(), 0);
    EXPECT_TRUE(Connection->Connected()) << "the opener leaves the connection open";
}

TEST_F(DataLayer, ConnectionDestroyedBeforeThePoolDetachesItsQueries)
{
    auto extender = std::make_unique<TDBExtender>(Connection.get(), kGood);
    TADOQuery* query = extender->QueryFactory().GetQuery();
    Connection.reset();
    EXPECT_EQ(query->Connection(), nullptr);
    EXPECT_THROW(query->ExecSQL(), EDatabaseError);
    extender.reset();
}

TEST_F(DataLayer, QueryReadsTheFirstResultByColumnName)
{
    Driver->ReturnRows("select filename from sysfiles",
                       {{"filename"}, {{std::string("D:\\SQL\\Data\\moks.mdf")}, {std::nullopt}}});
    Driver->FailStatement("moks_1", {"Database 'moks_1' already exists.", "second record"});
    TDBExtender extender(Connection.get(), kGood);
    TADOQuery* query = extender.QueryFactory().GetQuery();

    query->SetSQL("use moks;select filename from sysfiles;");
    query->Open();
    EXPECT_TRUE(query->Active());
    EXPECT_EQ(query->FieldAsString("FILENAME"), "D:\\SQL\\Data\\moks.mdf");
    EXPECT_THROW((void)query->FieldAsString("name"), EDatabaseError);
    query->Next();
    EXPECT_TRUE(query->FieldIsNull("filename"));
    EXPECT_EQ(query->FieldAsString("filename"), "");

    query->SetSQL("CREATE DATABASE moks_1");
    EXPECT_FALSE(query->Active()) << "a new SQL text closes the result";
    try {
        query->ExecSQL();
        FAIL() << "no error";
    } catch (const EDatabaseError& error) {
        EXPECT_EQ(error.Message, "Database 'moks_1' already exists.");
        EXPECT_EQ(error.Records.size(), 2u);
    }

    query->SetSQL("use master; ");
    EXPECT_THROW(query->Open(), EDatabaseError) << "a batch without rows cannot be opened";
    EXPECT_NO_THROW(query->ExecSQL());
    EXPECT_EQ(Driver->Statements().back(), "use master; ");
}

TEST_F(DataLayer, StatementRulesCanDependOnTheLogin)
{
    Driver->FailStatement("use master", {"denied"}, "User ID=sa");
    TDBExtender first(Connection.get(), kGood);
    EXPECT_THROW(Connection->Execute("use master; "), EDatabaseError);
    TDBExtender second(Connection.get(), kOther);
    EXPECT_NO_THROW(Connection->Execute("use master; "));
}

// The failure's text is the server's (the first record with a native error number), without the
// driver's tags; the details keep every record whole.
TEST(DatabaseErrorText, IsTheServersTextWithoutTheDriversTags)
{
    struct TCase {
        std::vector<TDiagnostic> Records;
        std::string Message;
    } cases[] = {
        {{{"[FreeTDS][SQL Server]Unable to connect to data source", "08001", 0},
          {"[FreeTDS][SQL Server]Login failed for user 'x'.", "42000", 18456}},
         "Login failed for user 'x'."},
        {{{"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Cannot open database \"m\".", "42000", 4060},
          {"[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]Login failed for user 'x'.", "28000", 18456}},
         "Cannot open database \"m\"."},
        {{{"[unixODBC][FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable", "08S01", 0},
          {"[unixODBC][FreeTDS][SQL Server]Unable to connect to data source", "08001", 0}},
         "Unable to connect: Adaptive Server is unavailable"},
        {{{"[unixODBC][Driver Manager]Data source name not found", "IM002", 0}}, "Data source name not found"},
        // Only the tags go: the server's own text may begin with a bracket.
        {{{"[FreeTDS][SQL Server][dbo].[T] is busy.", "42000", 50000}}, "[dbo].[T] is busy."},
        {{{"Login failed", "28000", 18456}}, "Login failed"},
        {{{"[FreeTDS][SQL Server]", "HY000", 0}}, "[FreeTDS][SQL Server]"},
    };
    for (const auto& c : cases) {
        const EDatabaseError error(c.Records);
        EXPECT_EQ(error.Message, c.Message) << c.Records.front().Message;
        std::vector<std::string> whole;
        for (const auto& record : c.Records)
            whole.push_back(record.Message);
        EXPECT_EQ(error.EngineMessages(), whole);
    }
}
