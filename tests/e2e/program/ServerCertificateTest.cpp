// The program against a stand-in that presents a certificate, end to end: with the CA that
// signed it named in ServerCA the run goes through; with another CA, a certificate for another
// host or a server that offers no encryption, no login leaves (the stand-in logs none) and moks
// keeps its table. Settings that cannot protect a login are refused before anything connects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace {

namespace fs = std::filesystem;

const std::string Password = "qorvy!742906#";  // the program's own first administrator password
const std::string Synonym = "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]";

// Runs a command of the openssl tool in Folder; false when it failed.
bool openssl(const fs::path& folder, const std::string& arguments) {
    const std::string command = "cd '" + folder.string() + "' && openssl " + arguments + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Makes a key (P-256) and a certificate: self-signed as a CA when Issuer is empty, else a server
// certificate for the names in AltNames signed by Issuer.
bool makeCertificate(const fs::path& folder, const std::string& name, const std::string& issuer,
                     const std::string& altNames) {
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name + ".key ";
    if (issuer.empty())
        return openssl(folder, "req -x509 " + key + "-out " + name + ".pem -days 2 -subj '/CN=" + name +
                                   "' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    std::ofstream(folder / (name + ".ext")) << "subjectAltName=" << altNames
                                            << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    return openssl(folder, "req " + key + "-out " + name + ".csr -subj '/CN=" + name + "'") &&
           openssl(folder, "x509 -req -in " + name + ".csr -CA " + issuer + ".pem -CAkey " + issuer +
                               ".key -CAcreateserial -out " + name + ".pem -days 2 -extfile " + name + ".ext");
}

std::vector<std::string> lines(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

struct CertificateCase {
    const char* Name;
    std::vector<std::string> StandIn;  // options of the stand-in; certificates by name in the folder
    const char* Host;                  // how the program names the server
    const char* ServerCA;              // the CA file by name in the folder; "" for none
    const char* Failure;               // the text of each failed attempt; null when the run goes through
};

void PrintTo(const CertificateCase& c, std::ostream* out) { *out << c.Name; }

const CertificateCase Cases[] = {
    {"RightCaByAddress", {"--certificate", "server.pem", "--key", "server.key"}, "127.0.0.1", "ca.pem", nullptr},
    {"RightCaByName", {"--certificate", "server.pem", "--key", "server.key"}, "localhost", "ca.pem", nullptr},
    {"CertificateItselfAsAnchor", {"--certificate", "server.pem", "--key", "server.key"}, "localhost", "server.pem", nullptr},
    {"EncryptedButUnverified", {"--certificate", "server.pem", "--key", "server.key"}, "127.0.0.1", "", nullptr},
    {"WrongCa", {"--certificate", "server.pem", "--key", "server.key"}, "127.0.0.1", "other-ca.pem", CertificateRejectedText},
    {"CertificateForAnotherHost", {"--certificate", "elsewhere.pem", "--key", "elsewhere.key"}, "127.0.0.1", "ca.pem",
     CertificateRejectedText},
    // SQL Server's own fallback certificate names no host and is new at every start.
    {"SelfSignedFallback", {}, "127.0.0.1", "ca.pem", CertificateRejectedText},
    {"NoEncryptionOffered", {"--encryption", "none"}, "127.0.0.1", "", NoEncryptionText},
    {"NoEncryptionOfferedWithServerCa", {"--encryption", "none"}, "127.0.0.1", "ca.pem", CertificateRejectedText},
};

class ServerCertificate : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Certificates = std::make_unique<TempFolder>();
        const fs::path& folder = Certificates->Path;
        Made = makeCertificate(folder, "ca", "", "") && makeCertificate(folder, "other-ca", "", "") &&
               makeCertificate(folder, "server", "ca", "DNS:localhost,IP:127.0.0.1") &&
               makeCertificate(folder, "elsewhere", "ca", "DNS:db.example.org");
    }
    static void TearDownTestSuite() { Certificates.reset(); }

    void SetUp() override {
        ASSERT_TRUE(Made) << "openssl could not make the certificates";
        Program = e2e::ProgramIn(Folder);
    }

    std::string Certificate(const std::string& name) const { return (Certificates->Path / name).string(); }

    void StartStandIn(std::vector<std::string> options) {
        for (std::string& option : options)
            if (option.find(".pem") != std::string::npos || option.find(".key") != std::string::npos)
                option = Certificate(option);
        options.insert(options.end(), {"--login", "sa:" + Password, "--moks-rows", "20", "--moks-file",
                                       "/var/opt/mssql/data/moks.mdf", "--log-logins", LoginLog});
        Server = std::make_unique<e2e::StandIn>(Folder + "/data", options);
    }

    // Runs the program unattended with Items; its exit code.
    int Run(const std::vector<std::string>& items, const std::string& stderrFile = "") {
        std::vector<std::string> arguments{"/AutoStart+", "/Destination=x"};
        arguments.insert(arguments.end(), items.begin(), items.end());
        return e2e::runToEnd(Program, arguments,
                             {"KUMB_REGISTRY=" + Folder + "/registry.reg", "XDG_STATE_HOME=" + Folder + "/state",
                              "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                             stderrFile)
            .ExitCode;
    }

    // What moks.sys.synonyms holds, asked on a connection of the test's own.
    std::string MoksSynonym() const {
        TOdbcSettings settings(DefaultOdbcDriver(), "");
        settings.Encryption = EEncryption::Off;
        auto connection = CreateOdbcDriver(settings)->Connect(
            "Data Source=" + Server->Server() + ";Initial Catalog=master;User ID=sa;Password=" + QuoteOleDbValue(Password),
            30);
        const TResultSet result = connection->Query("select base_object_name from moks.sys.synonyms", 0);
        return result.Rows.empty() || result.Rows[0].empty() ? "<none>" : result.Rows[0][0].value_or("NULL");
    }

    // The private freetds.conf files left in the state folder.
    int ConfFilesLeft() const {
        int count = 0;
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(Folder + "/state/moks-booster", ignored))
            if (entry.path().filename().string().rfind("freetds", 0) == 0) ++count;
        return count;
    }

    static inline std::unique_ptr<TempFolder> Certificates;
    static inline bool Made = false;
    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    const std::string LoginLog = Folder + "/logins.txt";
    std::string Program;
    std::unique_ptr<e2e::StandIn> Server;
};

class ServerCertificateTable : public ServerCertificate, public ::testing::WithParamInterface<CertificateCase> {};

TEST_P(ServerCertificateTable, OnlyATrustedServerGetsTheLogin) {
    const CertificateCase& c = GetParam();
    StartStandIn(c.StandIn);
    ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    std::vector<std::string> items{"/[DATA].Server=" + std::string(c.Host) + "," + std::to_string(Server->Port)};
    if (*c.ServerCA) items.push_back("/[DATA].ServerCA=" + Certificate(c.ServerCA));
    const int code = Run(items);

    const auto errors = LogTexts(Folder + "/RiveZuruzid.err");
    if (!c.Failure) {
        EXPECT_EQ(code, 0);
        EXPECT_EQ(errors, std::vector<std::string>{});
        const auto logins = lines(LoginLog);
        ASSERT_FALSE(logins.empty());
        for (const std::string& login : logins) EXPECT_EQ(login, "sa 7.4 all");
        EXPECT_EQ(MoksSynonym(), Synonym);
    } else {
        // Every attempt of the cascade ended in the handshake, before its LOGIN7.
        EXPECT_EQ(lines(LoginLog), std::vector<std::string>{});
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.back(), "Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!");
        ASSERT_GE(errors.size(), 2u);
        for (size_t i = 0; i + 1 < errors.size(); ++i) EXPECT_EQ(errors[i], c.Failure) << i;
        EXPECT_EQ(MoksSynonym(), "<none>");
    }
    EXPECT_EQ(ConfFilesLeft(), 0) << "the private freetds.conf outlived the run";
}

INSTANTIATE_TEST_SUITE_P(Certificates, ServerCertificateTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

struct RefusalCase {
    const char* Name;
    std::vector<std::string> Items;  // [DATA] items; "CA:" before a name puts the certificate folder's path there
    std::string Text;                // the line on standard error and in the error file; "CA:" likewise
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.Name; }

const RefusalCase Refusals[] = {
    {"UnknownEncryption", {"Encryption=maybe"}, "Encryption in Abschnitt Data kennt nur die Werte required und off, nicht \"maybe\"!"},
    {"UnreadableServerCa", {"ServerCA=CA:missing.pem"}, "ServerCA \"CA:missing.pem\" kann nicht gelesen werden: No such file or directory"},
    {"ServerCaNotPem", {"ServerCA=CA:server.key"},
     "ServerCA \"CA:server.key\" enthält kein Zertifikat im PEM-Format (-----BEGIN CERTIFICATE-----)!"},
    {"ServerCaWithEncryptionOff", {"ServerCA=CA:ca.pem", "Encryption=off"},
     "ServerCA prüft das Zertifikat einer verschlüsselten Verbindung; mit Encryption=off gibt es keine!"},
    {"ServerCaWithWindowsDriver", {"ServerCA=CA:ca.pem", "OdbcDriver=SQL Server"},
     "ServerCA wirkt mit dem Treiber \"SQL Server\" nicht: er prüft Zertifikate nur gegen die Zertifikatsspeicher von "
     "Windows. Das Zertifikat der Zertifizierungsstelle dort einspielen und ServerCA leer lassen, oder als OdbcDriver "
     "\"ODBC Driver 18 for SQL Server\" wählen!"},
    {"EncryptionThroughOdbcOptions", {"OdbcOptions=Port=1433;Encryption=off"},
     "OdbcOptions darf Encryption nicht setzen: die Verschlüsselung bestimmen die Schalter Encryption und ServerCA in "
     "Abschnitt Data!"},
};

class ServerCertificateRefusal : public ServerCertificate, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ServerCertificateRefusal, StopsTheProgramBeforeAnythingConnects) {
    const RefusalCase& c = GetParam();
    StartStandIn({});
    ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    const auto withCa = [this](std::string text) {
        for (size_t at; (at = text.find("CA:")) != std::string::npos;)
            text.replace(at, 3, Certificates->Path.string() + "/");
        return text;
    };
    std::vector<std::string> items{"/[DATA].Server=" + Server->Server()};
    for (const std::string& item : c.Items) items.push_back("/[DATA]." + withCa(item));
    EXPECT_EQ(Run(items, Folder + "/stderr.txt"), 1);
    EXPECT_EQ(lines(Folder + "/stderr.txt"), std::vector<std::string>{withCa(c.Text)});
    EXPECT_EQ(LogTexts(Folder + "/RiveZuruzid.err"), std::vector<std::string>{withCa(c.Text)});
    EXPECT_EQ(lines(LoginLog), std::vector<std::string>{});
    EXPECT_EQ(MoksSynonym(), "<none>");
}

INSTANTIATE_TEST_SUITE_P(Settings, ServerCertificateRefusal, ::testing::ValuesIn(Refusals),
                         [](const auto& info) { return std::string(info.param.Name); });

// The check says how the login it made was protected, as a warning that no obstacle counts.
TEST_F(ServerCertificate, TheCheckWarnsOfAServerItCouldNotVerify) {
    StartStandIn({"--certificate", "server.pem", "--key", "server.key"});
    ASSERT_TRUE(Server->Ready());
    const std::string warning = "WARNUNG: Die Verbindung ist verschlüsselt, der Server aber nicht geprüft (ServerCA "
                                "fehlt): das schützt vor Mithören und Herabstufung, nicht vor einem Angreifer, der "
                                "sich als Server ausgibt.";
    const std::string server = "/[DATA].Server=" + Server->Server();
    const auto check = [&](const std::vector<std::string>& items) {
        std::vector<std::string> arguments{"/Check+", server};
        arguments.insert(arguments.end(), items.begin(), items.end());
        return e2e::runToEnd(Program, arguments, {"KUMB_REGISTRY=" + Folder + "/registry.reg", "XDG_STATE_HOME=" + Folder + "/state"});
    };
    const e2e::Finished unverified = check({});
    EXPECT_EQ(unverified.ExitCode, 0);
    EXPECT_NE(unverified.Output.find(warning + "\n"), std::string::npos) << unverified.Output;
    EXPECT_NE(unverified.Output.find("Ein Lauf würde durchgehen."), std::string::npos) << unverified.Output;

    const e2e::Finished verified = check({"/[DATA].ServerCA=" + Certificate("ca.pem")});
    EXPECT_EQ(verified.ExitCode, 0);
    EXPECT_EQ(verified.Output.find("WARNUNG"), std::string::npos) << verified.Output;

    const e2e::Finished off = check({"/[DATA].Encryption=off"});
    EXPECT_NE(off.Output.find("WARNUNG: Encryption=off"), std::string::npos) << off.Output;
    EXPECT_EQ(MoksSynonym(), "<none>");
}

// The stand-in starts only with a certificate it can present: both files, readable, the key
// the certificate's own, and encryption on.
TEST_F(ServerCertificate, TheStandInRefusesACertificateItCannotPresent) {
    const std::string standIn = std::string(BOOSTER_BIN_DIR) + "/moks-testserver --data '" + Folder + "/data' --port 0";
    const struct {
        const char* name;
        std::string options;
        int code;          // the exit code
        std::string says;  // a part of its standard error
    } cases[] = {
        {"no key", "--certificate " + Certificate("server.pem"), 2, "--certificate and --key go together"},
        {"no certificate", "--key " + Certificate("server.key"), 2, "--certificate and --key go together"},
        {"encryption none", "--encryption none --certificate " + Certificate("server.pem") + " --key " + Certificate("server.key"),
         2, "--certificate needs encryption"},
        {"missing file", "--certificate " + Folder + "/missing.pem --key " + Certificate("server.key"), 1,
         "moks-testserver: certificate " + Folder + "/missing.pem"},
        {"another certificate's key", "--certificate " + Certificate("server.pem") + " --key " + Certificate("elsewhere.key"),
         1, "moks-testserver: key " + Certificate("elsewhere.key")},
    };
    for (const auto& c : cases) {
        const std::string errors = Folder + "/standin-errors.txt";
        const int status = std::system((standIn + " " + c.options + " >/dev/null 2>'" + errors + "'").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        EXPECT_EQ(WEXITSTATUS(status), c.code) << c.name;
        std::ifstream in(errors);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find(c.says), std::string::npos) << c.name << ": " << text;
    }
}

}  // namespace
