// Connection strings: parsing, quoting, the ODBC translation and the password mask.
#include "data/ConnectionString.h"
#include "data/DataDriver.h"

#include <gtest/gtest.h>

namespace {

const std::string kPrefix =
    "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=";

std::string passwordOf(const std::string& text)
{
    for (const auto& item : ParseOleDbConnectionString(text))
        if (item.Key == "Password")
            return item.Value;
    return "<none>";
}

} // namespace

TEST(OleDbConnectionString, ParsesQuotedAndPlainValues)
{
    struct TCase {
        std::string text;
        std::vector<TConnectionStringItem> items;
    } cases[] = {
        {"A=1;B=2", {{"A", "1"}, {"B", "2"}}},
        {" A = 1 ; ;B=two words ;", {{"A", "1"}, {"B", "two words"}}},
        {"Password=\"a;b=c\";X=1", {{"Password", "a;b=c"}, {"X", "1"}}},
        {"Password='say \"hi\"'", {{"Password", "say \"hi\""}}},
        {"Password=\"it''s \"\"x\"\"\"", {{"Password", "it''s \"x\""}}},
        {"Password=\" padded \" ;", {{"Password", " padded "}}},
        {"Key==Name=v", {{"Key=Name", "v"}}},
        {"User ID=;Password=", {{"User ID", ""}, {"Password", ""}}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseOleDbConnectionString(c.text), c.items) << c.text;
}

TEST(OleDbConnectionString, RefusesMalformedStrings)
{
    for (const std::string text : {"Password=\"open", "Password='x'y;A=1", "JustAWord", "=value", "A=1;B"}) {
        EXPECT_THROW(ParseOleDbConnectionString(text), EDatabaseError) << text;
        EXPECT_THROW(TranslateToOdbc(text, {"FreeTDS", ""}), EDatabaseError) << text;
    }
}

TEST(OleDbConnectionString, QuotesOnlyValuesThatNeedIt)
{
    struct TCase {
        std::string value;
        std::string quoted;
    } cases[] = {
        {"qorvy!742906#", "qorvy!742906#"},
        {"", ""},
        {"moks user", "moks user"},
        {"a;b", "\"a;b\""},
        {"a=b", "\"a=b\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"it's", "\"it's\""},
        {"say \"x\"", "'say \"x\"'"},
        {"both ' and \"", "\"both ' and \"\"\""},
        {"brace}", "brace}"},
        {"{brace", "\"{brace\""},
        {"{", "\"{\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QuoteOleDbValue(c.value), c.quoted) << c.value;
        // What is quoted reads back as the value and cannot add an item.
        const std::string text = kPrefix + "srv;User ID=u;Password=" + QuoteOleDbValue(c.value) + ";Data Source=evil";
        EXPECT_EQ(passwordOf(text), c.value) << c.value;
    }
    EXPECT_EQ(passwordOf("Password=" + QuoteOleDbValue("x;Data Source=evil")), "x;Data Source=evil");
}

TEST(LoginConnectionString, WritesEachLoginOfTheCascadeWithItsValuesQuoted)
{
    const struct {
        std::string Server;
        TLogin Login;
        std::string Expected;
    } cases[] = {
        {"db1,1433", {TLogin::SqlServer, "moks", "geheim"}, kPrefix + "db1,1433;User ID=moks;Password=geheim"},
        {"db1", {TLogin::SqlServer, "sa", "a;b"}, kPrefix + "db1;User ID=sa;Password=\"a;b\""},
        {"a;b", {TLogin::SqlServer, "", ""}, kPrefix + "\"a;b\";User ID=;Password="},
        {"db1\\inst", {TLogin::WindowsSspi, "ignored", "ignored"},
         kPrefix + "db1\\inst;Trusted_Connection=true;Integrated Security=SSPI;"},
        {"db1", {TLogin::WindowsTrue, {}, {}, true}, kPrefix + "db1;Trusted_Connection=true;Integrated Security=true;"},
        {"db1", {TLogin::WindowsTrue, {}, {}, false}, kPrefix + "db1;Integrated Security=true;"},
    };
    for (const auto& c : cases) {
        const std::string text = LoginConnectionString(c.Server, c.Login);
        EXPECT_EQ(text, c.Expected);
        if (c.Login.Kind == TLogin::SqlServer) {
            EXPECT_EQ(passwordOf(text), c.Login.Password) << text;
        }
    }
}

TEST(OdbcTranslation, MapsTheProgramsConnectionStrings)
{
    const TOdbcSettings freetds{"FreeTDS", ""};
    struct TCase {
        std::string oledb;
        TOdbcSettings settings;
        std::string odbc;
    } cases[] = {
        {kPrefix + "db01;User ID=moksuser;Password=geheim", freetds,
         "DRIVER={FreeTDS};SERVER={db01};DATABASE={master};UID={moksuser};PWD={geheim};ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        {kPrefix + "db01,1433;User ID=sa;Password=qorvy!742906#", freetds,
         "DRIVER={FreeTDS};SERVER={db01,1433};DATABASE={master};UID={sa};PWD={qorvy!742906#};ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        {kPrefix + "host\\SQLEXPRESS;User ID=;Password=", freetds,
         "DRIVER={FreeTDS};SERVER={host\\SQLEXPRESS};DATABASE={master};UID={};PWD={};ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        {kPrefix + "db01;Trusted_Connection=true;Integrated Security=SSPI;", freetds,
         "DRIVER={FreeTDS};SERVER={db01};DATABASE={master};Trusted_Connection=Yes;ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        {kPrefix + "db01;Integrated Security=true;", {"SQL Server", ""},
         "DRIVER={SQL Server};SERVER={db01};DATABASE={master};Trusted_Connection=Yes;"},
        {kPrefix + ";User ID=u;Password=\"p;w d=\"", freetds,
         "DRIVER={FreeTDS};SERVER={};DATABASE={master};UID={u};PWD={p;w d=};ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        {kPrefix + "db;User ID=u;Password=\"p}w='d\"", freetds,
         "DRIVER={FreeTDS};SERVER={db};DATABASE={master};UID={u};PWD=p}w='d;ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;"},
        // A protocol version of the options replaces the pinned one.
        {kPrefix + "db;User ID=u;Password=p", {"FreeTDS", " tds_version = 7.3;Port=1433"},
         "DRIVER={FreeTDS};SERVER={db};DATABASE={master};UID={u};PWD={p};ClientCharset=UTF-8;Encryption=require;tds_version = 7.3;Port=1433;"},
        {kPrefix + "db;User ID=u;Password=p", {"FreeTDS", "Port=1433;TDS_Version=auto"},
         "DRIVER={FreeTDS};SERVER={db};DATABASE={master};UID={u};PWD={p};ClientCharset=UTF-8;Encryption=require;Port=1433;TDS_Version=auto;"},
        {kPrefix + "db;User ID=u;Password=\"p;w}d\"", {"SQL Server", ""},
         "DRIVER={SQL Server};SERVER={db};DATABASE={master};UID={u};PWD={p;w}}d};"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TranslateToOdbc(c.oledb, c.settings), c.odbc) << c.oledb;
}

TEST(OdbcTranslation, RefusesWhatFreeTdsCannotReadBack)
{
    for (const std::string password : {"a;b}", "{a}", " a}", "a} "}) {
        const std::string text = kPrefix + "db;User ID=u;Password=" + QuoteOleDbValue(password);
        EXPECT_THROW(TranslateToOdbc(text, {"FreeTDS", ""}), EDatabaseError) << password;
        EXPECT_NO_THROW(TranslateToOdbc(text, {"SQL Server", ""})) << password;
    }
}

TEST(OdbcTranslation, RefusesUnknownKeysAndAMissingDriver)
{
    EXPECT_THROW(TranslateToOdbc(kPrefix + "db;Driver={x};", {"FreeTDS", ""}), EDatabaseError);
    EXPECT_THROW(TranslateToOdbc(kPrefix + "db;", {"  ", ""}), EDatabaseError);
}

TEST(PasswordMask, HidesEveryNonEmptyPasswordWhole)
{
    struct TCase {
        std::string text;
        std::string masked;
    } cases[] = {
        {kPrefix + "db;User ID=sa;Password=qorvy!742906#", kPrefix + "db;User ID=sa;Password=********"},
        {"User ID=a;Password=x;Data Source=s", "User ID=a;Password=********;Data Source=s"},
        {"User ID=a;Password=", "User ID=a;Password="},
        {"password=\"a;b\";X=1", "password=********;X=1"},
        {"Password='open;X=1", "Password=********"},
        {"UID={u};PWD={p;w}}d=};ClientCharset=UTF-8;", "UID={u};PWD=********;ClientCharset=UTF-8;"},
        {"PWD={};X=1", "PWD={};X=1"},
        {"Data Source=\"Password=leak\";Pwd=a", "Data Source=\"Password=leak\";Pwd=********"},
        {"no items at all", "no items at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MaskConnectionStringPassword(c.text), c.masked) << c.text;

    // A setting that begins with "{" must not open a braced value that swallows the rest.
    const std::string built = kPrefix + QuoteOleDbValue("{") + ";User ID=" + QuoteOleDbValue("{u") +
                              ";Password=" + QuoteOleDbValue("secret");
    EXPECT_EQ(MaskConnectionStringPassword(built),
              kPrefix + "\"{\";User ID=\"{u\";Password=********");
}

TEST(SqlLoginWithoutUser, IsFoundBeforeTheDriverSeesIt)
{
    struct TCase {
        std::string Text;
        bool WithoutUser;
    } cases[] = {
        {kPrefix + "srv;User ID=;Password=", true},
        {kPrefix + "srv;User ID=;Password=pw", true},
        {kPrefix + "srv;User ID='';Password=pw", true},
        {kPrefix + "srv;Password=pw", true},
        {kPrefix + "srv;User ID=sa;Password=", false},
        {kPrefix + "srv;User ID=' ';Password=", false},
        {kPrefix + "srv;Trusted_Connection=true;Integrated Security=SSPI;", false},
        {kPrefix + "srv;Integrated Security=true;", false},
        {kPrefix + "srv;User ID='open", false},  // malformed: the driver layer says why
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSqlLoginWithoutUser(c.Text), c.WithoutUser) << c.Text;
}
