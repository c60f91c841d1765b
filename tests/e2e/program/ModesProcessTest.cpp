// Which mode a start takes, and the exit code a scheduler sees: Check, Script and Repair come
// from the command line only, "/Script-" is off, and FailureExitCode marks a failed run.
#include "BoosterProcess.h"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::Holds;

class Modes : public e2e::BoosterProcess {};

const std::string Ignored =
    " in Registry oder INI-Datei und bleib";  // "... bleibt/bleiben unbeachtet: ..."

struct SettingsFileCase {
    const char* Name;
    const char* File;  // beside the program, or the registry export
    const char* Text;
    const char* IgnoredLine;
};

void PrintTo(const SettingsFileCase& c, std::ostream* out) { *out << c.Name; }

class ModesInSettingsFiles : public e2e::BoosterProcess,
                             public ::testing::WithParamInterface<SettingsFileCase> {};

// A mode left in a settings file would turn the scheduled run into a dry run: the run goes
// through, the settings' mode is not taken, and the report says so once.
TEST_P(ModesInSettingsFiles, AreLeftAloneAndTheReportSaysSo) {
    const SettingsFileCase& c = GetParam();
    StartStandIn();
    WriteFile(c.File, c.Text);

    const e2e::Outcome run = RunUnattended();

    EXPECT_EQ(run.ExitCode, 0) << run.Errors;
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"}) << "the run restructured moks";
    EXPECT_EQ(run.Output, "") << "no check line and no script on standard output";
    EXPECT_FALSE(fs::exists(Folder + "/x.sql"));
    const auto report = Report();
    ASSERT_GE(report.size(), 3u);
    EXPECT_EQ(std::count_if(report.begin(), report.end(),
                            [](const std::string& line) { return line.find(Ignored) != std::string::npos; }),
              1);
    EXPECT_EQ(report[1], c.IgnoredLine);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ModesInSettingsFiles,
    ::testing::Values(
        SettingsFileCase{"ProgramIni", "RiveZuruzid.ini", "[PARAMETERS]\r\nCheck=+\r\n",
                         "Check steht in Registry oder INI-Datei und bleibt unbeachtet: Check, "
                         "Script, Repair und Undo gelten nur auf der Kommandozeile."},
        SettingsFileCase{"CommonIni", "COMMONS.ini", "[PARAMETERS]\r\nScript=x.sql\r\nRepair=+\r\n",
                         "Script und Repair stehen in Registry oder INI-Datei und bleiben "
                         "unbeachtet: Check, Script, Repair und Undo gelten nur auf der Kommandozeile."},
        SettingsFileCase{"Registry", "registry.reg",
                         "Windows Registry Editor Version 5.00\r\n\r\n"
                         "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\PARAMETERS]\r\n"
                         "\"Check\"=\"+\"\r\n\"Script\"=\"x.sql\"\r\n\"Repair\"=\"+\"\r\n\"Undo\"=\"+\"\r\n",
                         "Check, Script, Repair und Undo stehen in Registry oder INI-Datei und bleiben "
                         "unbeachtet: Check, Script, Repair und Undo gelten nur auf der Kommandozeile."}),
    [](const auto& info) { return std::string(info.param.Name); });

// "/Script-" and "/Script=-" are the framework's "off": no script, no file named "-".
TEST_F(Modes, ScriptSwitchedOffWritesNoScript) {
    StartStandIn();
    for (const std::string off : {"/Script-", "/Script=-"}) {
        const e2e::Outcome run = RunUnattended({off});
        EXPECT_EQ(run.ExitCode, 0) << off;
        EXPECT_EQ(run.Output, "") << off;
        EXPECT_FALSE(fs::exists(Folder + "/-")) << off;
    }
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"}) << "the first of them ran";
    // A script needs a file name: "+" is none.
    ForgetFiles();
    EXPECT_EQ(Run({"/Script+", ServerItem()}).ExitCode, 1);
    EXPECT_TRUE(Holds(Errors(), "Script braucht einen Dateinamen (STDOUT für die Standardausgabe)!"));
}

// A mode switch with a value it does not take is a slip of the hand, never the run: with
// AutoStart=+ in the program's INI each of these would otherwise restructure moks.
TEST_F(Modes, SwitchWithAWrongValueIsRefusedBeforeAnythingConnects) {
    StartStandIn({"--log-logins", Folder + "/logins.txt"});
    WriteFile("RiveZuruzid.ini", "[PARAMETERS]\r\nAutoStart=+\r\nDestination=x\r\n");
    const struct {
        std::string Item;
        std::string Says;
    } cases[] = {
        {"/Check", "Schalter Check: ohne Wert ungültig; erlaubt sind /Check+ und /Check-."},
        {"/Check=1", "Schalter Check: Wert \"1\" ungültig; erlaubt sind /Check+ und /Check-."},
        {"/check=ja", "Schalter Check: Wert \"ja\" ungültig"},
        {"/Repair=yes", "Schalter Repair: Wert \"yes\" ungültig; erlaubt sind /Repair+ und /Repair-."},
        {"/Repair", "Schalter Repair: ohne Wert ungültig"},
        {"/Undo=1", "Schalter Undo: Wert \"1\" ungültig; erlaubt sind /Undo+ und /Undo-."},
        {"/Script", "Schalter Script: ohne Wert ungültig; erlaubt sind /Script=DATEI, /Script=STDOUT und /Script-."},
    };
    for (const auto& c : cases) {
        const e2e::Outcome run = Run({c.Item, ServerItem()});
        EXPECT_EQ(run.ExitCode, 1) << c.Item;
        EXPECT_NE(run.Errors.find(c.Says), std::string::npos) << c.Item << ": " << run.Errors;
        EXPECT_EQ(run.Output, "") << c.Item;
    }
    EXPECT_EQ(FileText(Folder + "/logins.txt"), "") << "nothing logged in";
    EXPECT_EQ(TableKind(), std::vector<std::string>{"U"}) << "moks keeps its table";
    EXPECT_FALSE(Moks1Exists());
    // The right values still select their modes.
    EXPECT_EQ(Run({"/Check+", ServerItem()}).ExitCode, 0);
}

struct ExitCodeCase {
    const char* Name;
    std::vector<std::string> StandIn;  // options that make the run fail, or none
    std::vector<std::string> Items;
    const char* IniText;               // program INI, or empty
    int ExitCode;
};

void PrintTo(const ExitCodeCase& c, std::ostream* out) { *out << c.Name; }

class FailureExitCode : public e2e::BoosterProcess,
                        public ::testing::WithParamInterface<ExitCodeCase> {};

TEST_P(FailureExitCode, MarksAFailedUnattendedRunOnly) {
    const ExitCodeCase& c = GetParam();
    StartStandIn(c.StandIn);
    if (*c.IniText) WriteFile("RiveZuruzid.ini", c.IniText);
    const e2e::Outcome run = RunUnattended(c.Items);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Errors;
    const auto report = Report();
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.back(), "Rivezuruzid v1.0 beendet") << "the finish line comes first";
    if (c.ExitCode == 1) {
        EXPECT_NE(run.Errors.find("FailureExitCode muss eine ganze Zahl von 0 bis 255 sein"), std::string::npos)
            << run.Errors;
        EXPECT_EQ(TableKind(), std::vector<std::string>{"U"}) << "moks keeps its table";
    }
}

const std::vector<std::string> FailingCopy{"--fail",
                                           "insert into tblprotokollsummenwt_1=50000:injected"};
const std::vector<std::string> NoLogin{"--login", "nobody:x"};

INSTANTIATE_TEST_SUITE_P(
    Cases, FailureExitCode,
    ::testing::Values(
        ExitCodeCase{"FailedRunDefault", FailingCopy, {}, "", 0},
        ExitCodeCase{"FailedRunGiven", FailingCopy, {"/FailureExitCode=2"}, "", 2},
        ExitCodeCase{"FailedRunFromIni", FailingCopy, {}, "[PARAMETERS]\r\nFailureExitCode=7\r\n", 7},
        ExitCodeCase{"NoLoginGiven", NoLogin, {"/AdminPassword=falsch", "/FailureExitCode=2"}, "", 2},
        ExitCodeCase{"SuccessGiven", {}, {"/FailureExitCode=2"}, "", 0},
        // A value that is no exit code is refused before anything connects.
        ExitCodeCase{"OutOfRange", {}, {"/FailureExitCode=256"}, "", 1},
        ExitCodeCase{"Negative", {}, {"/FailureExitCode=-1"}, "", 1},
        ExitCodeCase{"NotANumber", {}, {"/FailureExitCode=zwei"}, "", 1},
        ExitCodeCase{"NotANumberInIni", {}, {}, "[PARAMETERS]\r\nFailureExitCode=2x\r\n", 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Unattended, the scheduler's log sees the outcome on standard error: the error file's lines
// after a failure, one line after a success.
TEST_F(Modes, UnattendedRunTellsItsOutcomeOnStandardError) {
    StartStandIn();
    const e2e::Outcome succeeded = RunUnattended();
    EXPECT_EQ(succeeded.ExitCode, 0);
    EXPECT_EQ(succeeded.Errors, "Änderung von moks erfolgreich durchgeführt.\n");
    EXPECT_EQ(succeeded.Output, "");

    // A second run fails: moks_1 is there.
    ForgetFiles();
    const e2e::Outcome failed = RunUnattended();
    std::vector<std::string> said;
    std::istringstream lines(failed.Errors);
    for (std::string line; std::getline(lines, line);) said.push_back(line);
    EXPECT_EQ(said, Errors());
    EXPECT_TRUE(Holds(said, "Das Ändern der Datenbank ist fehlgeschlagen!")) << failed.Errors;
}

// The check keeps its own exit codes whatever FailureExitCode says.
TEST_F(Modes, CheckKeepsItsExitCodesUnderFailureExitCode) {
    StartStandIn();
    EXPECT_EQ(Run({"/Check+", ServerItem(), "/FailureExitCode=2"}).ExitCode, 0);
    ASSERT_EQ(RunUnattended().ExitCode, 0);
    EXPECT_EQ(Run({"/Check+", ServerItem(), "/FailureExitCode=2"}).ExitCode, 3);
}

// A login that worked but whose proof failed is named as such by the console modes, with the
// server's text, and never as "Das Ändern der Datenbank ist fehlgeschlagen!" or as a
// connection that could not be made.
TEST_F(Modes, AFailedLoginProofIsReportedByTheModesOwnText) {
    const std::string cause = "The server principal is not able to access the database.";
    StartStandIn({"--fail", "use master=916:" + cause});
    const std::string changeFailed = "Das Ändern der Datenbank ist fehlgeschlagen!";
    const std::string connectFailed = "Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!";

    const e2e::Outcome check = Run({"/Check+", ServerItem()});
    EXPECT_EQ(check.ExitCode, 3);
    EXPECT_NE(check.Output.find("HINDERNIS: Die Anmeldung gelang, doch use master scheiterte (" +
                                cause + ")"),
              std::string::npos)
        << check.Output;
    EXPECT_TRUE(Holds(Errors(), "Die Prüfung ist fehlgeschlagen!"));
    EXPECT_TRUE(Holds(Errors(), cause));
    EXPECT_TRUE(Holds(Report(), cause));
    EXPECT_FALSE(Holds(Report(), changeFailed));
    EXPECT_FALSE(Holds(Report(), connectFailed));

    ForgetFiles();
    const e2e::Outcome script = Run({"/Script=" + Folder + "/x.sql", ServerItem()});
    EXPECT_EQ(script.ExitCode, 1);
    EXPECT_NE(script.Errors.find("Das Skript wurde nicht geschrieben!\n  " + cause), std::string::npos)
        << script.Errors;
    EXPECT_EQ(script.Errors.find(connectFailed), std::string::npos);
    EXPECT_TRUE(Holds(Errors(), cause));
    EXPECT_FALSE(Holds(Report(), changeFailed));
    EXPECT_FALSE(fs::exists(Folder + "/x.sql"));
}

}  // namespace
