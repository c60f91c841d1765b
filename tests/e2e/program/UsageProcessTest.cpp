// What the program says about itself, and where an installed program's report goes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "TempFolder.h"
#include "job/uRiveZuruzid.h"

namespace {

namespace fs = std::filesystem;

// The program installed as RiveZuruzid in a folder of its own (mode 0755) below Temp.
std::string installProgram(const TempFolder& temp) {
    const fs::path folder = temp.Path / "opt";
    fs::create_directories(folder);
    const fs::path program = folder / "RiveZuruzid";
    fs::copy_file(fs::path(BOOSTER_BIN_DIR) / "rivezuruzid", program);
    fs::permissions(temp.Path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return program.string();
}

struct Output {
    std::optional<int> Code;
    std::string Stdout;
};

Output run(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    int out = -1;
    const pid_t pid = e2e::spawn(command.front(), {command.begin() + 1, command.end()}, environment, &out);
    Output result;
    if (pid <= 0) return result;
    char buffer[4096];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;) result.Stdout.append(buffer, static_cast<std::size_t>(n));
    close(out);
    result.Code = e2e::waitFor(pid, std::chrono::seconds(60));
    return result;
}

std::vector<std::string> filesBelow(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(UsageText, EachHelpWordListsEverySwitchAndTouchesNoFile) {
    const std::vector<std::pair<std::string, std::string>> switches = {
        {"REGOFF", "PARAMETERS"},      {"INIOFF", "PARAMETERS"},   {"COMMONINIOFF", "PARAMETERS"},
        {"CMDOFF", "PARAMETERS"},      {"REGPATH", "PARAMETERS"},  {"INIPATH", "PARAMETERS"},
        {"INIFILE", "PARAMETERS"},     {"WRITEINI", "PARAMETERS"}, {"WRITEREG", "PARAMETERS"},
        {"SHOWHIDDEN", "PARAMETERS"},  {"SystemPath", "PARAMETERS"}, {"PrivatePath", "PARAMETERS"},
        {"AutoStart", "PARAMETERS"},   {"Destination", "PARAMETERS"}, {"User", "PARAMETERS"},
        {"Password", "PARAMETERS"},    {"AdminPassword", "PARAMETERS"}, {"CryptKey", "PARAMETERS"},
        {"ReportFile", "PARAMETERS"},  {"Server", "DATA"},         {"OdbcDriver", "DATA"},
        {"OdbcOptions", "DATA"},       {"LoginTimeout", "DATA"},   {"Check", "PARAMETERS"},
        {"Script", "PARAMETERS"},      {"Repair", "PARAMETERS"},   {"FailureExitCode", "PARAMETERS"}};
    for (const std::string word : {"--help", "-h", "/?"}) {
        TempFolder temp;
        const std::string program = installProgram(temp);
        const auto before = filesBelow(temp.Path);
        // /AutoStart+ as well: the help word wins over any mode.
        const Output output = run({program, word, "/AutoStart+"},
                                  {"KUMB_REGISTRY=" + (temp / "registry.reg"), "XDG_STATE_HOME=" + (temp / "state"),
                                   "DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(output.Code, 0) << word;
        for (const auto& [name, section] : switches)
            EXPECT_NE(output.Stdout.find("\n  " + name + "  [" + section + "]\n"), std::string::npos) << word << ": " << name;
        EXPECT_NE(output.Stdout.find(temp.Path.string() + "/opt/RiveZuruzid.ini"), std::string::npos) << output.Stdout;
        EXPECT_NE(output.Stdout.find(temp.Path.string() + "/opt/COMMONS.ini"), std::string::npos);
        EXPECT_NE(output.Stdout.find("HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\<ABSCHNITT>"), std::string::npos);
        // German like every other text of the program, the framework's switch syntax aside.
        for (const std::string german : {"Aufruf: ", "Betriebsarten:", "Werte: ", "Vorgabe: ", "Berichtsdatei ",
                                         "Check, Script, Repair und Undo gelten nur auf der Kommandozeile"})
            EXPECT_NE(output.Stdout.find(german), std::string::npos) << german;
        for (const std::string english : {"Usage:", "Modes:", "Options:", "Default:", "Report file", "weakest"})
            EXPECT_EQ(output.Stdout.find(english), std::string::npos) << english;
        EXPECT_EQ(output.Stdout.find(DefaultAdminPassword), std::string::npos) << "the built-in password is never shown";
        // The INI file's default is the file really read, and no sample value is a Windows path.
        EXPECT_NE(output.Stdout.find("Vorgabe: RiveZuruzid.ini\n"), std::string::npos) << output.Stdout;
        for (const std::string windowsOnly : {"c:\\win", "win32.ini"})
            EXPECT_EQ(output.Stdout.find(windowsOnly), std::string::npos) << windowsOnly;
        EXPECT_EQ(filesBelow(temp.Path), before) << word << ": no file written";
    }
}

TEST(UsageText, VersionIsTheTitleAndTheVersion) {
    TempFolder temp;
    const Output output = run({installProgram(temp), "--version"}, {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY"});
    EXPECT_EQ(output.Code, 0);
    EXPECT_EQ(output.Stdout, std::string("Rivezuruzid v") + VersionNumber + "\n");
}

// An operator who may not write to the program's folder still gets the report, in the state
// folder; a ReportFile that was given is never moved. Run as an unprivileged user, since
// root may write anywhere.
TEST(ReportFileDefault, MovesToTheStateFolderWhenTheProgramFolderIsNotWritable) {
    TempFolder temp;
    const std::string program = installProgram(temp);
    const fs::path state = temp.Path / "state";
    fs::create_directories(state);
    fs::permissions(state, fs::perms::all);
    std::vector<std::string> command{program};
    if (::geteuid() == 0) command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
    command.insert(command.end(), {"/AutoStart+", "/[DATA].Server=127.0.0.1,1"});
    const std::vector<std::string> environment{"KUMB_REGISTRY=" + (temp / "registry.reg"),
                                               "XDG_STATE_HOME=" + state.string(), "DISPLAY", "WAYLAND_DISPLAY"};
    const Output output = run(command, environment);
    EXPECT_EQ(output.Code, 1) << "the run ends for want of Destination";
    EXPECT_TRUE(fs::is_regular_file(state / "moks-booster" / "RiveZuruzid.rep"));
    EXPECT_TRUE(fs::is_regular_file(state / "moks-booster" / "RiveZuruzid.err"));
    EXPECT_FALSE(fs::exists(temp.Path / "opt" / "RiveZuruzid.rep"));
    // The files name logins: in a user's own folder they are the owner's alone, elsewhere
    // the owner's and the group's.
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    EXPECT_EQ(fs::status(state / "moks-booster" / "RiveZuruzid.rep").permissions(), ownerOnly);
    EXPECT_EQ(fs::status(state / "moks-booster" / "RiveZuruzid.err").permissions(), ownerOnly);

    // A ReportFile that was given stays where it was given, writable or not.
    const fs::path given = temp.Path / "given";
    fs::create_directories(given);
    fs::permissions(given, fs::perms::all);
    command.push_back("/ReportFile=" + (given / "run.rep").string());
    EXPECT_EQ(run(command, environment).Code, 1);
    EXPECT_TRUE(fs::is_regular_file(given / "run.rep"));
    EXPECT_EQ(fs::status(given / "run.rep").permissions(), ownerOnly | fs::perms::group_read);
    EXPECT_EQ(fs::status(given / "run.err").permissions(), ownerOnly | fs::perms::group_read);
}

// A settings file that is there but cannot be read (a service user left out of the file's
// group) ends the start: taken as empty, its server would be tried with the built-in logins.
TEST(SettingsFiles, OneThatCannotBeReadEndsTheStartBeforeAnyLogin) {
    for (const std::string name : {"RiveZuruzid.ini", "COMMONS.ini"}) {
        SCOPED_TRACE(name);
        TempFolder temp;
        const std::string program = installProgram(temp);
        const fs::path state = temp.Path / "state";
        fs::create_directories(state);
        fs::permissions(state, fs::perms::all);
        const fs::path ini = temp.Path / "opt" / name;
        std::ofstream(ini) << "[PARAMETERS]\nAutoStart=+\nDestination=x\n[DATA]\nServer=127.0.0.1,1\n";
        fs::permissions(ini, fs::perms::none);
        std::vector<std::string> command{program};
        if (::geteuid() == 0) command = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", program};
        const Output output = run(command, {"KUMB_REGISTRY=" + (temp / "registry.reg"),
                                            "XDG_STATE_HOME=" + state.string(), "DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(output.Code, 1);
        std::ifstream errors(state / "moks-booster" / "RiveZuruzid.err");
        const std::string text{std::istreambuf_iterator<char>(errors), std::istreambuf_iterator<char>()};
        EXPECT_NE(text.find("Die Einstellungsdatei " + ini.string() +
                            " ist vorhanden, kann aber nicht gelesen werden: Permission denied"),
                  std::string::npos) << text;
        EXPECT_EQ(text.find("Login failed"), std::string::npos) << "no login was tried";
        EXPECT_FALSE(fs::exists(state / "moks-booster" / "RiveZuruzid.rep")) << "no run started";
    }
}

namespace {

// Text with every run of blanks and line ends made one blank.
std::string collapsed(const std::string& text) {
    std::string result;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (result.empty() || result.back() == ' ')) continue;
        result += blank ? ' ' : c;
    }
    return result;
}

// The page as man renders it, on one very long line per paragraph and without hyphenation.
std::string renderedPage(const std::string& page) {
    const Output output = run({"/usr/bin/env", "man", "-l", page},
                              {"MANWIDTH=4000", "MAN_KEEP_FORMATTING", "MANPAGER=cat", "PAGER=cat", "LC_ALL=C.UTF-8"});
    return output.Code == 0 ? collapsed(output.Stdout) : "";
}

// The switches of a usage text: name and section, and the description joined again.
std::vector<std::pair<std::string, std::string>> switchesOf(const std::string& usage) {
    std::vector<std::pair<std::string, std::string>> result;
    std::istringstream lines(usage);
    std::string line;
    bool inDescription = false;
    while (std::getline(lines, line)) {
        if (line.rfind("  ", 0) == 0 && line[2] != ' ' && line.find("  [") != std::string::npos) {
            result.emplace_back(line.substr(2), "");
            inDescription = false;
        } else if (!result.empty() && line.rfind("      Werte: ", 0) == 0) {
            inDescription = true;
        } else if (inDescription && line.rfind("      ", 0) == 0) {
            result.back().second += line.substr(6) + " ";
        } else {
            inDescription = false;
        }
    }
    return result;
}

}  // namespace

TEST(ManualPages, AgreeWithTheUsageTexts) {
    if (std::system("command -v man >/dev/null 2>&1") != 0) GTEST_SKIP() << "man is not installed";
    TempFolder temp;
    const std::string page = renderedPage(std::string(BOOSTER_SOURCE_DIR) + "/docs/man/rivezuruzid.1");
    ASSERT_FALSE(page.empty());
    const Output usage = run({installProgram(temp), "--help"}, {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY"});
    const auto switches = switchesOf(usage.Stdout);
    ASSERT_GE(switches.size(), 20u);
    for (const auto& [heading, description] : switches) {
        const std::string name = heading.substr(0, heading.find(' '));
        const std::string section = heading.substr(heading.find('['));
        EXPECT_NE(page.find(name + " " + section), std::string::npos) << name;
        EXPECT_NE(page.find(collapsed(description)), std::string::npos) << name << ": " << description;
    }

    const std::string cryptPage = renderedPage(std::string(BOOSTER_SOURCE_DIR) + "/docs/man/booster-crypt.1");
    const Output cryptUsage = run({std::string(BOOSTER_BIN_DIR) + "/booster-crypt", "--help"}, {});
    ASSERT_EQ(cryptUsage.Code, 0);
    for (const std::string option : {"--key", "--help"}) {
        EXPECT_NE(cryptUsage.Stdout.find(option), std::string::npos) << option;
        EXPECT_NE(cryptPage.find(option), std::string::npos) << option;
    }
}

TEST(WindowsSampleIniFiles, HoldEverySwitchCommentedOutInItsSection) {
    TempFolder temp;
    const Output usage = run({installProgram(temp), "--help"}, {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY"});
    const auto switches = switchesOf(usage.Stdout);
    ASSERT_GE(switches.size(), 20u);
    for (const std::string file : {"RiveZuruzid.ini", "COMMONS.ini"}) {
        std::ifstream in(std::string(BOOSTER_SOURCE_DIR) + "/docs/windows/" + file, std::ios::binary);
        std::string section, line;
        std::map<std::string, std::string> commentedOut;  // name -> section
        while (std::getline(in, line)) {
            EXPECT_TRUE(!line.empty() && line.back() == '\r') << file << ": every line ends in CR LF";
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind('[', 0) == 0) section = line.substr(1, line.find(']') - 1);
            else if (line.rfind(';', 0) == 0 && line.find('=') != std::string::npos && line.find(' ') > line.find('='))
                commentedOut[line.substr(1, line.find('=') - 1)] = section;
            else EXPECT_TRUE(line.empty() || line[0] == ';' || line[0] == '[') << file << ": an active entry: " << line;
        }
        for (const auto& [heading, description] : switches) {
            const std::string name = heading.substr(0, heading.find(' '));
            const std::string sectionName = heading.substr(heading.find('[') + 1, heading.find(']') - heading.find('[') - 1);
            EXPECT_EQ(commentedOut[name], sectionName) << file << ": " << name;
        }
    }
}
