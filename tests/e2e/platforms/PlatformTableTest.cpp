// The program on Linux and on Windows (under Wine, through Wine's odbc32 and the machine's
// unixODBC and FreeTDS) against the stand-in: the same settings, and where the platforms
// differ by design, one table says how.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "UnusedPort.h"

namespace {

namespace fs = std::filesystem;

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string NoDisplay = "keine Anzeige: /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster";
const std::string LoginFailed = "Login failed for user 'moksadmin'.";

// Per platform: Linux first, then Windows.
template <typename T>
struct Both {
    T Linux;
    T Windows;
};

struct PlatformCase {
    const char* Label;
    // Keys and values below HKEY_CURRENT_USER\Software\KUMB\Rivezuruzid of the export file;
    // {SERVER} is the stand-in.
    std::string Registry;
    std::string Ini;  // RiveZuruzid.ini beside the program
    // Command-line items; {DIR} is the test folder in the platform's notation, with its
    // delimiter at the end.
    std::vector<std::string> Items;
    std::string ReportFile;  // in the test folder
    Both<int> ExitCode;
    // The report's texts, in the platform's file encoding.
    Both<std::vector<std::string>> Report;
    Both<std::string> StderrHas;
};

void PrintTo(const PlatformCase& c, std::ostream* out) { *out << c.Label; }

const std::string RegistryHead = "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\DATA]\r\n"
                                 "\"Server\"=\"{SERVER}\"\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\PARAMETERS]\r\n";
// The stand-in's sa password, in quotes as the old program's INI files have it.
const std::string AdminIni = "[PARAMETERS]\r\nAdminPassword=\"a b\"\r\n";

const PlatformCase Cases[] = {
    {"settings from registry and INI, the default ODBC driver",
     // "x" as an expandable text (hex(2), UTF-16LE).
     RegistryHead + "\"Destination\"=hex(2):78,00,00,00\r\n",
     AdminIni,
     {"/AutoStart+"},
     "RIVEZURUZID.rep",
     {0, 0},
     {{Start, Finish}, {Start, Finish}},
     {"", ""}},
    {"one item holding two switches is cut at \"/\" on Windows only",
     RegistryHead,
     AdminIni,
     {"/AutoStart+/Destination=x"},
     "RIVEZURUZID.rep",
     {1, 0},
     {{Start, NoDisplay, Finish}, {Start, Finish}},
     {NoDisplay, ""}},
    {"report file in the platform's notation, written in its code page",
     RegistryHead,
     AdminIni,
     {"/AutoStart+", "/Destination=x", "/ReportFile={DIR}out.rep", "/User=moksadmin",
      "/Password=geheim"},
     "out.rep",
     {0, 0},
     {{Start, LoginFailed, "Anmeldung ohne Benutzername nicht m\xC3\xB6glich", Finish},
      {Start, LoginFailed, "Anmeldung ohne Benutzername nicht m\xF6glich", Finish}},
     {"", ""}},
    // On Windows the window needs no display, only its plugin (Wine names the missing one).
    {"the interactive mode without a display or without the window plugin",
     RegistryHead,
     AdminIni,
     {"/Destination=x"},
     "RIVEZURUZID.rep",
     {1, 1},
     {{Start, NoDisplay, Finish},
      {Start, "kein Fenster: Module not found: /AutoStart+ startet den unbeaufsichtigten Lauf ohne Fenster", Finish}},
     {NoDisplay, "kein Fenster: Module not found"}},
    {"a registry value that is not text ends the start",
     RegistryHead + "\"AutoStart\"=dword:00000001\r\n",
     AdminIni,
     {"/Destination=x"},
     "RIVEZURUZID.rep",
     {1, 1},
     {{}, {}},
     {"ERegistryError: Der Registry-Wert 'AutoStart'",
      "ERegistryError: Der Registry-Wert 'AutoStart'"}},
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Runs the program of one platform from its own copy in a test folder.
class ProgramOnPlatform {
public:
    ProgramOnPlatform(bool windows, const std::string& folder) : Windows(windows), Folder(folder) {
        // The same name on both platforms: the title is "Rivezuruzid" either way.
        if (Windows) {
            Program = Folder + "/RIVEZURUZID.EXE";
            fs::copy_file(std::string(std::getenv("BOOSTER_WINDOWS_BIN")) + "/RiveZuruzid.exe",
                          Program);
        } else {
            Program = Folder + "/RIVEZURUZID";
            fs::copy_file(std::string(BOOSTER_BIN_DIR) + "/rivezuruzid", Program);
        }
    }

    // Path in the notation of the program's platform (Wine's drive Z: is the root).
    std::string Native(const std::string& path) const {
        return Windows ? "Z:" + replaced(path, "/", "\\") : path;
    }

    // The export file becomes the registry: on Linux the program reads the file, on Windows
    // Wine's registry holds what "reg import" makes of the same file.
    void Registry(const std::string& exportText) {
        const std::string file = Folder + "/registry.reg";
        std::ofstream(file, std::ios::binary) << exportText;
        if (!Windows) return;
        EXPECT_TRUE(Wine({"reg", "delete", "HKCU\\Software\\KUMB", "/f"}).has_value());
        EXPECT_EQ(Wine({"reg", "import", Native(file)}), 0) << "reg import";
    }

    int Run(const std::vector<std::string>& items, const std::string& stderrFile,
            const std::vector<std::string>& moreEnvironment = {}) {
        std::vector<std::string> environment{"KUMB_REGISTRY=" + Folder + "/registry.reg",
                                             "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
        environment.insert(environment.end(), moreEnvironment.begin(), moreEnvironment.end());
        const pid_t pid = Windows ? e2e::spawn(WineProgram(), prepend(Program, items),
                                               environment, nullptr, stderrFile)
                                  : e2e::spawn(Program, items, environment, nullptr, stderrFile);
        EXPECT_GT(pid, 0);
        const auto code = e2e::waitFor(pid, std::chrono::seconds(300));
        EXPECT_TRUE(code.has_value()) << "the program did not end";
        return code.value_or(-1);
    }

private:
    static std::string WineProgram() {
        const char* wine = std::getenv("BOOSTER_WINE");
        return wine && *wine ? wine : "/usr/bin/wine";
    }
    static std::vector<std::string> prepend(const std::string& first,
                                            const std::vector<std::string>& rest) {
        std::vector<std::string> all{first};
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    }
    std::optional<int> Wine(const std::vector<std::string>& arguments) const {
        // What reg says on standard output is not wanted: the pipe is closed unread.
        int out = -1;
        const pid_t pid = e2e::spawn(WineProgram(), arguments, {}, &out, Folder + "/wine.log");
        if (out >= 0) close(out);
        return pid > 0 ? e2e::waitFor(pid, std::chrono::seconds(120)) : std::nullopt;
    }

    bool Windows;
    std::string Folder;
    std::string Program;
};

class PlatformTable : public ::testing::TestWithParam<PlatformCase> {
protected:
    void Check(bool windows) {
        const PlatformCase& c = GetParam();
        TempFolder temp;
        const std::string folder = temp.Path.string();
        e2e::StandIn server(folder + "/data", {"--login", "sa:a b", "--moks-rows", "10",
                                               "--moks-file", "C:\\Data\\moks.mdf"});
        ASSERT_TRUE(server.Ready()) << "the stand-in did not start";

        ProgramOnPlatform program(windows, folder);
        program.Registry(replaced(c.Registry, "{SERVER}", server.Server()));
        std::ofstream(folder + "/RIVEZURUZID.ini", std::ios::binary) << c.Ini;
        std::vector<std::string> items;
        for (const std::string& item : c.Items)
            items.push_back(replaced(item, "{DIR}", program.Native(folder + "/")));

        const int code = program.Run(items, folder + "/stderr.txt");
        EXPECT_EQ(code, windows ? c.ExitCode.Windows : c.ExitCode.Linux);
        EXPECT_EQ(LogTexts(folder + "/" + c.ReportFile),
                  windows ? c.Report.Windows : c.Report.Linux);
        const std::string wanted = windows ? c.StderrHas.Windows : c.StderrHas.Linux;
        const std::string said = readAll(folder + "/stderr.txt");
        if (wanted.empty())
            EXPECT_EQ(said.find("Error"), std::string::npos) << said;
        else
            EXPECT_NE(said.find(wanted), std::string::npos) << said;
    }
};

TEST_P(PlatformTable, Linux) { Check(false); }

TEST_P(PlatformTable, Windows) {
    const char* bin = std::getenv("BOOSTER_WINDOWS_BIN");
    if (!bin || !*bin)
        GTEST_SKIP() << "BOOSTER_WINDOWS_BIN names no cross-built programs (scripts/test sets it)";
    Check(true);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlatformTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The script of a run and what the program says on standard error are in the platform's code
// page, as its files are: a folder of moks with "Ä" reaches sqlcmd as written.
void CheckCodePageOfScriptAndStandardError(bool windows) {
    TempFolder temp;
    const std::string folder = temp.Path.string();
    const std::string umlautA = windows ? "\xC4" : "\xC3\x84";
    const std::string umlautU = windows ? "\xFC" : "\xC3\xBC";
    ProgramOnPlatform program(windows, folder);
    // Under Wine, FreeTDS stands in for Windows' "SQL Server" driver, which hands narrow texts
    // over in the ANSI code page; FreeTDS does so when asked.
    std::ofstream(folder + "/RIVEZURUZID.ini", std::ios::binary)
        << AdminIni << (windows ? "[DATA]\r\nOdbcOptions=ClientCharset=CP1252\r\n" : "");
    {
        e2e::StandIn server(folder + "/data", {"--login", "sa:a b", "--moks-rows", "10",
                                               "--moks-file", "C:\\Daten\\\xC3\x84\\moks.mdf"});
        ASSERT_TRUE(server.Ready()) << "the stand-in did not start";
        program.Registry(replaced(RegistryHead, "{SERVER}", server.Server()));
        EXPECT_EQ(program.Run({"/Script=" + program.Native(folder + "/x.sql")}, folder + "/stderr.txt"), 0)
            << readAll(folder + "/stderr.txt");
        const std::string script = readAll(folder + "/x.sql");
        EXPECT_NE(script.find("FILENAME = 'C:\\Daten\\" + umlautA + "\\moks_1.mdf'"), std::string::npos)
            << script.substr(0, 600);
        EXPECT_NE(script.find("-- Ordner von moks: C:\\Daten\\" + umlautA + "\\\r\n"), std::string::npos);
        EXPECT_NE(script.find("ge" + std::string(windows ? "\xE4" : "\xC3\xA4") + "ndert"), std::string::npos)
            << "the header's own texts too";
    }
    {
        e2e::StandIn server(folder + "/data2", {"--login", "sa:a b", "--moks-rows", "10", "--fail",
                                                "use master=50000:Zugriff f\xC3\xBCr \xC3\x84rzte verweigert"});
        ASSERT_TRUE(server.Ready()) << "the stand-in did not start";
        program.Registry(replaced(RegistryHead, "{SERVER}", server.Server()));
        EXPECT_EQ(program.Run({"/Script=" + program.Native(folder + "/y.sql")}, folder + "/stderr.txt"), 1);
        const std::string said = readAll(folder + "/stderr.txt");
        EXPECT_NE(said.find("  Zugriff f" + umlautU + "r " + umlautA + "rzte verweigert"), std::string::npos)
            << said;
    }
}

TEST(CodePageOnPlatforms, ScriptAndStandardErrorLinux) { CheckCodePageOfScriptAndStandardError(false); }

TEST(CodePageOnPlatforms, ScriptAndStandardErrorWindows) {
    const char* bin = std::getenv("BOOSTER_WINDOWS_BIN");
    if (!bin || !*bin)
        GTEST_SKIP() << "BOOSTER_WINDOWS_BIN names no cross-built programs (scripts/test sets it)";
    CheckCodePageOfScriptAndStandardError(true);
}

// Windows' built-in "SQL Server" driver speaks TDS 7.1, SQL Server 2000's level. Under Wine
// that driver name leads to FreeTDS, held here at 7.1 as the built-in driver would speak: the
// program's run restructures moks, and every connection of the run was one at 7.1.
TEST(SqlServerDriverUnderWine, RunsAtTds71AsTheBuiltInDriverSpeaks) {
    const char* bin = std::getenv("BOOSTER_WINDOWS_BIN");
    if (!bin || !*bin)
        GTEST_SKIP() << "BOOSTER_WINDOWS_BIN names no cross-built programs (scripts/test sets it)";
    TempFolder temp;
    const std::string folder = temp.Path.string();
    const std::string logins = folder + "/logins.txt";
    e2e::StandIn server(folder + "/data", {"--login", "sa:a b", "--moks-rows", "10", "--moks-file",
                                           "C:\\Data\\moks.mdf", "--log-logins", logins});
    ASSERT_TRUE(server.Ready()) << "the stand-in did not start";
    ProgramOnPlatform program(true, folder);
    program.Registry(replaced(RegistryHead + "\"Destination\"=\"x\"\r\n", "{SERVER}", server.Server()));
    std::ofstream(folder + "/RIVEZURUZID.ini", std::ios::binary) << AdminIni;
    // FreeTDS takes its protocol level from TDSVER when the connection string names none.
    EXPECT_EQ(program.Run({"/AutoStart+"}, folder + "/stderr.txt", {"TDSVER=7.1"}), 0);
    EXPECT_EQ(LogTexts(folder + "/RIVEZURUZID.rep"), (std::vector<std::string>{Start, Finish}));
    std::ifstream in(logins);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_EQ(line, "sa 7.1 login");
}

// booster-crypt reads the text from standard input on both platforms and prints the same
// stored form.
TEST(CryptOnPlatforms, SameStoredFormUnderWine) {
    const char* bin = std::getenv("BOOSTER_WINDOWS_BIN");
    if (!bin || !*bin)
        GTEST_SKIP() << "BOOSTER_WINDOWS_BIN names no cross-built programs";
    TempFolder temp;
    const std::string input = (temp.Path / "in.txt").string();
    std::ofstream(input, std::ios::binary) << "sa\r\n";
    const std::string command = "/usr/bin/wine '" + std::string(bin) +
                                "/booster-crypt.exe' < '" + input + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(replaced(out, "\r", ""), "B6-92\n");
}

// Unattended runs against a port that refuses every connection, one after the other: each
// login attempt's thread ends before its starter has gone on, where MinGW's threads lost a
// detached thread now and then and the run waited for it until its time-out. Every run ends
// promptly, with the failure and the finish line.
TEST(RefusedLoginsUnderWine, EveryRunEndsPromptly) {
    const char* bin = std::getenv("BOOSTER_WINDOWS_BIN");
    if (!bin || !*bin)
        GTEST_SKIP() << "BOOSTER_WINDOWS_BIN names no cross-built programs";
    constexpr int Runs = 30;
    const int port = UnusedLoopbackPort();
    ASSERT_NE(port, 0);
    TempFolder temp;
    const std::string folder = temp.Path.string();
    ProgramOnPlatform program(true, folder);
    program.Registry("Windows Registry Editor Version 5.00\r\n\r\n");
    for (int run = 1; run <= Runs; ++run) {
        SCOPED_TRACE(run);
        const std::string report = folder + "/run" + std::to_string(run) + ".rep";
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(program.Run({"/AutoStart+", "/Destination=x",
                               "/[DATA].Server=127.0.0.1," + std::to_string(port),
                               "/ReportFile=" + program.Native(report)},
                              folder + "/stderr.txt"),
                  0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        const auto lines = LogTexts(report);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), "Rivezuruzid v1.0 beendet");
        EXPECT_NE(std::find(lines.begin(), lines.end(),
                            "Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!"),
                  lines.end());
    }
}

}  // namespace
