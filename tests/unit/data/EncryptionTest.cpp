// What the settings Encryption and ServerCA make of a connection: the keywords each driver gets,
// the freetds.conf section that checks a certificate, the look at a ServerCA file, and the text
// a login gets when the encryption it required did not come about.
#include "data/CaFile.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/FreeTdsConf.h"
#include "data/OdbcDriver.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

const std::string Login = "Provider=SQLOLEDB.1;Initial Catalog=master;Data Source=db01;User ID=u;Password=p";

TOdbcSettings settings(const std::string& driver, EEncryption encryption, const std::string& ca = "",
                       const std::string& options = "")
{
    TOdbcSettings s(driver, options);
    s.Encryption = encryption;
    s.ServerCA = ca;
    return s;
}

TEST(EncryptionSetting, TakesRequiredOffOrNothing)
{
    const struct {
        const char* text;
        bool accepted;
        EEncryption value;
    } cases[] = {
        {"required", true, EEncryption::Required}, {" Required ", true, EEncryption::Required},
        {"OFF", true, EEncryption::Off},           {"", true, EEncryption::DriverDefault},
        {"require", false, EEncryption::Off},      {"yes", false, EEncryption::Off},
        {"on", false, EEncryption::Off},           {"off;", false, EEncryption::Off},
    };
    for (const auto& c : cases) {
        EEncryption value = EEncryption::Off;
        EXPECT_EQ(ParseEncryption(c.text, value), c.accepted) << c.text;
        EXPECT_EQ(value, c.value) << c.text;  // unchanged (Off) when refused
    }
}

TEST(EncryptionSetting, EachDriverGetsItsOwnKeywords)
{
    const struct {
        TOdbcSettings settings;
        const char* keywords;
    } cases[] = {
        {settings("FreeTDS", EEncryption::DriverDefault), "Encryption=require;"},
        {settings("FreeTDS", EEncryption::Required), "Encryption=require;"},
        {settings("FreeTDS", EEncryption::Off), "Encryption=request;"},
        {settings("FreeTDS", EEncryption::Required, "/ca.pem"), "Encryption=require;"},
        {settings("ODBC Driver 18 for SQL Server", EEncryption::DriverDefault), "Encrypt=yes;TrustServerCertificate=yes;"},
        {settings("ODBC Driver 17 for SQL Server", EEncryption::Required), "Encrypt=yes;TrustServerCertificate=yes;"},
        {settings("ODBC Driver 18 for SQL Server", EEncryption::Required, "/ca.pem"), "Encrypt=yes;TrustServerCertificate=no;"},
        {settings("ODBC Driver 18 for SQL Server", EEncryption::Off), "Encrypt=no;"},
        {settings("SQL Server", EEncryption::DriverDefault), ""},
        {settings(" sql server ", EEncryption::Required), "Encrypt=yes;"},
        {settings("SQL Server", EEncryption::Off), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(EncryptionKeywords(c.settings), c.keywords)
            << c.settings.Driver << " " << static_cast<int>(c.settings.Encryption) << " " << c.settings.ServerCA;
}

TEST(EncryptionSetting, OptionsThatWouldUndoItAreRefused)
{
    for (const char* options : {"Encryption=off", "Port=1433; encrypt = no", "TrustServerCertificate=yes;",
                                "ServerName=other"}) {
        EXPECT_NE(OdbcOptionsOwnedKey(options), "") << options;
        EXPECT_THROW(TranslateToOdbc(Login, settings("FreeTDS", EEncryption::Required, "", options)), EDatabaseError)
            << options;
    }
    for (const char* options : {"", "Port=1433", "TDS_Version=7.3;ClientCharset=UTF-8", "EncryptionLevel"})
        EXPECT_EQ(OdbcOptionsOwnedKey(options), "") << options;
}

TEST(EncryptionSetting, AServerCaNamesTheFreeTdsSectionInsteadOfTheServer)
{
#ifdef _WIN32
    // No private freetds.conf on Windows: the server stays in the string.
    const std::string server = "SERVER={db01}";
#else
    const std::string server = "SERVERNAME=moks-booster-server";
#endif
    EXPECT_EQ(TranslateToOdbc(Login, settings("FreeTDS", EEncryption::Required, "/etc/ca.pem")),
              "DRIVER={FreeTDS};" + server + ";DATABASE={master};UID={u};PWD={p};"
              "ClientCharset=UTF-8;TDS_Version=7.4;Encryption=require;");
    // Microsoft's drivers read no freetds.conf: the server stays in the string.
    EXPECT_EQ(TranslateToOdbc(Login, settings("ODBC Driver 18 for SQL Server", EEncryption::Required, "/etc/ca.pem")),
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={db01};DATABASE={master};UID={u};PWD={p};"
              "Encrypt=yes;TrustServerCertificate=no;");
}

TEST(FreeTdsSection, HoldsTheServerTheAnchorAndTheChecks)
{
    const auto section = [](const std::string& server, const std::string& options) {
        return FreeTdsSection("Data Source=" + QuoteOleDbValue(server) + ";User ID=u;Password=p",
                              settings("FreeTDS", EEncryption::Required, "/srv/ca.pem", options));
    };
    const std::string tail = "\tencryption = require\n\tca file = /srv/ca.pem\n\tcheck certificate hostname = yes\n";
    const struct {
        const char* server;
        const char* options;
        std::string text;
    } cases[] = {
        {"db01", "", "[moks-booster-server]\n\thost = db01\n\tport = 1433\n\ttds version = 7.4\n" + tail},
        {"127.0.0.1,14330", "", "[moks-booster-server]\n\thost = 127.0.0.1\n\tport = 14330\n\ttds version = 7.4\n" + tail},
        {"db01\\SQLEXPRESS", "TDS_Version=7.2",
         "[moks-booster-server]\n\thost = db01\n\tinstance = SQLEXPRESS\n\ttds version = 7.2\n" + tail},
    };
    for (const auto& c : cases) EXPECT_EQ(section(c.server, c.options), c.text) << c.server;
    // The file format has no quoting: a value that would end its line or begin a comment.
    for (const char* server : {"db01;x", "db#1", "db01,14#3"})
        EXPECT_THROW(section(server, ""), EDatabaseError) << server;
    EXPECT_THROW(FreeTdsSection("Data Source=db01", settings("FreeTDS", EEncryption::Required, "/a;b.pem")),
                 EDatabaseError);
}

#ifndef _WIN32
TEST(FreeTdsConfHold, IsPrivateWhileALoginRunsAndGoneAfterTheLast)
{
    TempFolder temp;
    ::setenv("XDG_STATE_HOME", temp.Path.c_str(), 1);
    const std::string path = TFreeTdsConfHold::Path();
    ASSERT_EQ(std::filesystem::path(path).parent_path(), temp.Path / "moks-booster");
    {
        TFreeTdsConfHold first("[a]\n\thost = x\n");
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(std::string(std::getenv("FREETDSCONF")), path);
        {
            // An abandoned login may still hold it while the next one starts.
            TFreeTdsConfHold second("[a]\n\thost = x\n");
        }
        EXPECT_TRUE(std::filesystem::exists(path));
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "[a]\n\thost = x\n");
    }
    EXPECT_FALSE(std::filesystem::exists(path));
    ::unsetenv("XDG_STATE_HOME");
    ::unsetenv("FREETDSCONF");
}
#endif

TEST(CaFile, IsLookedAtBeforeAnythingConnects)
{
    TempFolder temp;
    const auto write = [&temp](const std::string& name, const std::string& text) {
        std::ofstream(temp.Path / name, std::ios::binary) << text;
        return (temp.Path / name).string();
    };
    // A real certificate's body is long; the check needs base64 of a DER SEQUENCE.
    const std::string body = "MIIBszCCAVmgAwIBAgIUQ0EgY2VydGlmaWNhdGUgZm9yIHRlc3RzMAoGCCqGSM49\n";
    const struct {
        const char* name;
        std::string text;
        ECaFile verdict;
    } cases[] = {
        {"ca.pem", "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n", ECaFile::Good},
        {"bundle.pem", "# two\n-----BEGIN CERTIFICATE-----\n!!\n-----END CERTIFICATE-----\n"
                       "-----BEGIN CERTIFICATE-----\n" + body + "-----END CERTIFICATE-----\n", ECaFile::Good},
        {"key.pem", "-----BEGIN PRIVATE KEY-----\n" + body + "-----END PRIVATE KEY-----\n", ECaFile::NotPem},
        {"der.cer", std::string("\x30\x82\x01\xb3\x30\x82", 6), ECaFile::NotPem},
        {"empty.pem", "", ECaFile::NotPem},
        {"cut.pem", "-----BEGIN CERTIFICATE-----\n" + body, ECaFile::NotPem},
        {"notbase64.pem", "-----BEGIN CERTIFICATE-----\nthis is not base64 at all, is it?\n-----END CERTIFICATE-----\n",
         ECaFile::NotPem},
    };
    for (const auto& c : cases) {
        std::string reason;
        EXPECT_EQ(InspectCaFile(write(c.name, c.text), reason), c.verdict) << c.name;
    }
    std::string reason;
    EXPECT_EQ(InspectCaFile((temp.Path / "missing.pem").string(), reason), ECaFile::Unreadable);
    EXPECT_FALSE(reason.empty());
}

TEST(EncryptionFailure, NamesWhatFreeTdsLeavesUnsaid)
{
    const EDatabaseError handshake(std::vector<TDiagnostic>{
        {"[FreeTDS][SQL Server]Unable to connect to data source", "08001", 0},
        {"[FreeTDS][SQL Server]Adaptive Server connection failed", "01000", 20002}});
    const EDatabaseError unreachable(std::vector<TDiagnostic>{
        {"[FreeTDS][SQL Server]Unable to connect: Adaptive Server is unavailable or does not exist", "08S01", 20009},
        {"[FreeTDS][SQL Server]Adaptive Server connection failed", "01000", 20002}});
    const EDatabaseError wrongPassword(std::vector<TDiagnostic>{
        {"[FreeTDS][SQL Server]Login failed for user 'sa'.", "42000", 18456}});
    const struct {
        const char* name;
        const EDatabaseError& error;
        TOdbcSettings settings;
        const char* text;
    } cases[] = {
        {"no encryption offered", handshake, settings("FreeTDS", EEncryption::DriverDefault), NoEncryptionText},
        {"certificate rejected", handshake, settings("FreeTDS", EEncryption::Required, "/ca.pem"), CertificateRejectedText},
        {"encryption off", handshake, settings("FreeTDS", EEncryption::Off), nullptr},
        {"server unreachable", unreachable, settings("FreeTDS", EEncryption::Required), nullptr},
        {"wrong password", wrongPassword, settings("FreeTDS", EEncryption::Required), nullptr},
        {"another driver", handshake, settings("ODBC Driver 18 for SQL Server", EEncryption::Required), nullptr},
    };
    for (const auto& c : cases) {
        const char* text = EncryptionFailureText(c.error, c.settings);
        EXPECT_EQ(text ? std::string(text) : "<driver's text>", c.text ? std::string(c.text) : "<driver's text>")
            << c.name;
    }
}

} // namespace
