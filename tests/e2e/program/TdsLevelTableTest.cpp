// The whole run through FreeTDS at every protocol level our users' drivers and servers speak,
// and with the encryption SQL Server applies: the run restructures moks each time, and the
// stand-in's login log shows the level and the encryption every connection of the run had.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace {

namespace fs = std::filesystem;

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string Password = "qorvy!742906#";  // the program's own first administrator password
const int Rows = 200;

struct LevelCase {
    const char* Name;
    std::vector<std::string> StandIn;  // options of the stand-in
    std::vector<std::string> Data;     // [DATA] items of the program ("OdbcOptions=..."); none keeps its defaults
    std::string Login;                 // each login of the run in the stand-in's log: "LEVEL ENCRYPTION"
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.Name; }

// The program requires encryption unless told otherwise, so every session is encrypted whole
// ("all"); with Encryption=off FreeTDS asks for the login alone ("login"), and a server without
// a certificate gets nothing encrypted ("none").
const LevelCase Cases[] = {
    // Windows' built-in "SQL Server" driver speaks 7.1 (SQL Server 2000's level).
    {"Client71", {}, {"TDS_Version=7.1"}, "7.1 all"},
    {"Client72", {}, {"TDS_Version=7.2"}, "7.2 all"},
    {"Client73", {}, {"TDS_Version=7.3"}, "7.3 all"},
    {"ProgramDefaults", {}, {}, "7.4 all"},
    // SQL Server 2005 and 2008 answer the program's 7.4 at their own level.
    {"Server2005", {"--tds-version", "7.2"}, {}, "7.2 all"},
    {"Server2008", {"--tds-version", "7.3"}, {}, "7.3 all"},
    {"ForceEncryption", {"--encryption", "forced"}, {}, "7.4 all"},
    // SQL Server 2000 encrypts with a certificate an administrator gave it; without one it
    // offers nothing, and only the opt-out reaches it (in the clear).
    {"Server2000WithCertificate", {"--tds-version", "7.1", "--encryption", "login"}, {}, "7.1 all"},
    {"Server2000WithoutCertificate", {"--tds-version", "7.1"}, {"Encryption=off"}, "7.1 none"},
    {"EncryptionOff", {}, {"Encryption=off"}, "7.4 login"},
};

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class TdsLevelTable : public ::testing::TestWithParam<LevelCase> {
protected:
    void SetUp() override {
        Program = e2e::ProgramIn(Folder);
    }
    void TearDown() override { Server.reset(); }

    std::string Query(const std::string& sql) const {
        // The test's own look reaches every server, the one without a certificate too.
        TOdbcSettings settings(DefaultOdbcDriver(), "");
        settings.Encryption = EEncryption::Off;
        auto driver = CreateOdbcDriver(settings);
        auto connection = driver->Connect("Data Source=" + Server->Server() +
                                              ";Initial Catalog=master;User ID=sa;Password=" + QuoteOleDbValue(Password),
                                          30);
        const TResultSet result = connection->Query(sql, 0);
        return result.Rows.empty() || result.Rows[0].empty() ? "<none>" : result.Rows[0][0].value_or("NULL");
    }

    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string Program;
    std::unique_ptr<e2e::StandIn> Server;
};

TEST_P(TdsLevelTable, TheRunRestructuresMoks) {
    const LevelCase& c = GetParam();
    const std::string loginLog = Folder + "/logins.txt";
    std::vector<std::string> options{"--login", "sa:" + Password, "--moks-rows", std::to_string(Rows), "--moks-file",
                                     "/var/opt/mssql/data/moks.mdf", "--log-logins", loginLog};
    options.insert(options.end(), c.StandIn.begin(), c.StandIn.end());
    Server = std::make_unique<e2e::StandIn>(Folder + "/data", options);
    ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";

    std::vector<std::string> items{"/AutoStart+", "/Destination=x", "/[DATA].Server=" + Server->Server()};
    for (const std::string& item : c.Data)
        items.push_back("/[DATA]." + (item.rfind("TDS_", 0) == 0 ? "OdbcOptions=" + item : item));
    const pid_t pid = e2e::spawn(Program, items,
                                 {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(e2e::waitFor(pid, std::chrono::seconds(300)), 0);
    EXPECT_EQ(LogTexts(Folder + "/RiveZuruzid.rep"), (std::vector<std::string>{Start, Finish}));

    const auto logins = lines(loginLog);
    ASSERT_FALSE(logins.empty());
    for (const std::string& login : logins) EXPECT_EQ(login, "sa " + c.Login);

    EXPECT_EQ(Query("select base_object_name from moks.sys.synonyms"), "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]");
    EXPECT_EQ(Query("select count(*) from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 where WERT is null"),
              Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT where WERT is null"));
    EXPECT_EQ(Query("select count(*) from moks.dbo.TBLPROTOKOLLSUMMENWT"), std::to_string(Rows));
}

INSTANTIATE_TEST_SUITE_P(Levels, TdsLevelTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
