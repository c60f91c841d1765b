// The switch registry over fixture files: precedence, source switches, relocation, macros,
// lookups, registrations and the standard switches.
#include "TempFolder.h"
#include "errors/Exception.h"
#include "platform/Platform.h"
#include "switches/uPath.h"
#include "switches/uProgramSwitch.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A program "rivezuruzid" in <temp>/bin/, its registry file <temp>/registry.reg, and an
// empty command line until a test gives one.
class ProgramSwitchTest : public ::testing::Test {
protected:
    // The program path, registry file and command line are set before the singleton module starts.
    // The registry file lives in the temporary folder, so no real user settings are touched.
    void SetUp() override {
        Bin = Folder / "bin/";
        std::filesystem::create_directories(Bin);
        Platform::SetProgramPathForTest(Bin + "rivezuruzid");
        Platform::SetRegistryFileForTest(Folder / "registry.reg");
        Platform::SetCommandLineForTest(Bin + "rivezuruzid", {});
        SingletonModuleInitialize();
    }
    // The switch module is finalized before the singleton module. The test hooks are then cleared,
    // so the next test starts from the program path, registry file and command line its own SetUp
    // gives.
    void TearDown() override {
        ProgramSwitchModuleFinalize();
        SingletonModuleFinalize();
        Platform::SetProgramPathForTest("");
        Platform::SetRegistryFileForTest("");
        Platform::ResetCommandLineForTest();
    }

    // Registry values below \Software\KUMB\rivezuruzid\<section>\ ("Section" -> lines).
    void WriteRegistry(const std::vector<std::pair<std::string, std::string>>& keys,
                       const std::string& base = "Software\\KUMB\\rivezuruzid") {
        // The header and CRLF line ends follow the .reg export format. Lines are inserted as
        // given, so callers write quoted names and values in that syntax.
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
        for (const auto& [section, lines] : keys)
            text += "[HKEY_CURRENT_USER\\" + base + "\\" + section + "]\r\n" + lines + "\r\n";
        Folder.Write("registry.reg", text);
    }
    void WriteFile(const std::string& name, const std::string& content) {
        Folder.Write(name, content);
    }
    void Arguments(const std::vector<std::string>& arguments) {
        // The full text is the program path followed by each argument after one space. Both the
        // text and the separate argument list are handed to the platform layer.
        std::string text = Bin + "rivezuruzid";
        for (const std::string& argument : arguments)
            text += " " + argument;
        Platform::SetCommandLineForTest(text, arguments);
    }
    // A registry set up afresh from the fixtures as they are now.
    sofProgramSwitch& Fresh() {
        // Finalizing first makes the next ProgramSwitch() call build a new registry, which reads
        // the fixture files as they are now.
        ProgramSwitchModuleFinalize();
        return ProgramSwitch();
    }

    // Owns the temporary directory that holds bin/, the INI files and the registry file.
    TempFolder Folder;
    // Ends with a slash, so file names can be appended directly.
    std::string Bin;
};

// --- Precedence -------------------------------------------------------------------------

struct PrecedenceCase {
    const char* Registry; // line in key PARAMETERS
    const char* Commons;  // line in COMMONS.ini [PARAMETERS]
    const char* Ini;      // line in rivezuruzid.ini [PARAMETERS]
    const char* Argument; // command-line argument
    // Value GetSwitch must return for X in PARAMETERS.
    const char* Expected;
};

// The order is registry, then COMMONS.ini, then the program INI, then the command line. An empty
// value counts as not given: X= in the INI falls back to 2 from COMMONS, and /X with no equals
// sign falls back to 1 from the registry. /Y=4 sets another name, so X stays empty.
TEST_F(ProgramSwitchTest, LaterSourcesOverrideEarlierOnes) {
    const PrecedenceCase cases[] = {
        {"\"X\"=\"1\"", "X=2", "X=3", "/X=4", "4"},
        {"\"X\"=\"1\"", "X=2", "X=3", "", "3"},
        {"\"X\"=\"1\"", "X=2", "X=", "", "2"},
        {"\"X\"=\"1\"", "", "", "/X", "1"},
        {"", "X=2", "", "/X=", "2"},
        {"", "", "", "/Y=4", ""},
    };
    for (const PrecedenceCase& c : cases) {
        SCOPED_TRACE(c.Expected);
        WriteRegistry({{"PARAMETERS", c.Registry}});
        WriteFile("bin/COMMONS.ini", std::string("[PARAMETERS]\n") + c.Commons + "\n");
        WriteFile("bin/rivezuruzid.ini", std::string("[PARAMETERS]\n") + c.Ini + "\n");
        // An empty Argument string stands for a command line without arguments.
        Arguments(*c.Argument ? std::vector<std::string>{c.Argument} : std::vector<std::string>{});
        sofProgramSwitch& switches = Fresh();
        EXPECT_EQ(switches.GetSwitch("X").AsString(), c.Expected);
        // A lower-case name and section give the same value, so ReadValue ignores case as
        // GetSwitch does.
        EXPECT_EQ(switches.ReadValue("x", "parameters"), c.Expected);
    }
}

// Twenty rounds of lookups, including a macro and sections that exist nowhere, must not reread any
// source.
TEST_F(ProgramSwitchTest, EachSettingsFileIsReadOncePerRun) {
    WriteRegistry({{"DATA", "\"Server\"=\"reg\""}});
    WriteFile("bin/COMMONS.ini", "[PARAMETERS]\nX=2\n");
    WriteFile("bin/rivezuruzid.ini", "[PARAMETERS]\nX=3\nY=%M%\n[MACROS]\nM=m\n");
    sofProgramSwitch& switches = Fresh();
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(switches.GetSwitch("X").AsString(), "3");
        EXPECT_EQ(switches.GetSwitch("Server", "DATA").AsString(), "reg");
        EXPECT_EQ(switches.GetSwitch("Y").AsString(), "m");
        EXPECT_EQ(switches.GetSwitch("Missing", "S" + std::to_string(i)).AsString(), "");
    }
    // The registry is read once, and the INI files twice in total, one read each for COMMONS.ini
    // and the program INI.
    EXPECT_EQ(switches.Files->RegistryReads(), 1);
    EXPECT_EQ(switches.Files->IniReads(), 2);

    // Files written meanwhile are the next run's concern.
    WriteRegistry({{"DATA", "\"Server\"=\"new\""}});
    // The existing registry keeps answering from what it read; only Fresh picks up the rewritten
    // files.
    WriteFile("bin/rivezuruzid.ini", "[PARAMETERS]\nX=4\n");
    EXPECT_EQ(switches.GetSwitch("X").AsString(), "3");
    EXPECT_EQ(switches.GetSwitch("Server", "DATA").AsString(), "reg");
    sofProgramSwitch& next = Fresh();
    EXPECT_EQ(next.GetSwitch("X").AsString(), "4");
    EXPECT_EQ(next.GetSwitch("Server", "DATA").AsString(), "new");
}

// --- Source switches --------------------------------------------------------------------

struct SourceSwitchCase {
    const char* Label;
    const char* Registry;
    const char* Commons;
    const char* Ini;
    std::vector<std::string> Arguments;
    // Expected states of the four source flags after setup.
    bool UseRegistry, UseCommonIni, UseIni, UseCommandLine;
    const char* X; // X is 1 in the registry, 2 in COMMONS, 3 in the INI, 4 on the command line
};

// A source switch written as + turns its source off, wherever it is set. INIOFF inside the INI
// turns that INI off, so X comes from the command line. COMMONINIOFF in the registry together with
// /CMDOFF+ and /INIOFF+ leaves only the registry, giving 1. /REGOFF without a sign and REGOFF=on
// change nothing. With all four off, X is empty.
TEST_F(ProgramSwitchTest, SourceSwitchesTurnSourcesOff) {
    const SourceSwitchCase cases[] = {
        {"none", "", "", "", {}, true, true, true, true, "4"},
        {"CMDOFF on the command line", "", "", "", {"/CMDOFF+"}, true, true, true, false, "3"},
        {"INIOFF in the INI itself", "", "", "INIOFF=+", {}, true, true, false, true, "4"},
        {"INIOFF and CMDOFF", "", "", "INIOFF=+", {"/CMDOFF+"}, true, true, false, false, "2"},
        {"COMMONINIOFF in the registry",
         "\"COMMONINIOFF\"=\"+\"",
         "",
         "",
         {"/CMDOFF+", "/INIOFF+"},
         true,
         false,
         false,
         false,
         "1"},
        {"REGOFF in COMMONS", "", "REGOFF=+", "", {}, false, true, true, true, "4"},
        {"REGOFF without plus", "", "", "", {"/REGOFF"}, true, true, true, true, "4"},
        {"REGOFF=on is not +", "", "", "REGOFF=on", {}, true, true, true, true, "4"},
        {"all off",
         "",
         "",
         "",
         {"/REGOFF+", "/INIOFF+", "/COMMONINIOFF+", "/CMDOFF+"},
         false,
         false,
         false,
         false,
         ""},
    };
    for (const SourceSwitchCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // X=1 comes first in the key, followed by the case's extra line after a CRLF.
        WriteRegistry({{"PARAMETERS", std::string("\"X\"=\"1\"\r\n") + c.Registry}});
        WriteFile("bin/COMMONS.ini", std::string("[PARAMETERS]\nX=2\n") + c.Commons + "\n");
        WriteFile("bin/rivezuruzid.ini", std::string("[PARAMETERS]\nX=3\n") + c.Ini + "\n");
        std::vector<std::string> arguments = c.Arguments;
        // /X=4 follows the case's arguments, so the command-line value is present whenever that
        // source is on.
        arguments.push_back("/X=4");
        Arguments(arguments);
        sofProgramSwitch& switches = Fresh();
        EXPECT_EQ(switches.UseRegistry, c.UseRegistry);
        EXPECT_EQ(switches.UseCommonIni, c.UseCommonIni);
        EXPECT_EQ(switches.UseIni, c.UseIni);
        EXPECT_EQ(switches.UseCommandLine, c.UseCommandLine);
        EXPECT_EQ(switches.GetSwitch("X").AsString(), c.X);
        // Reading the source switches adds nothing to Values; only the X lookup may add an entry.
        EXPECT_TRUE(switches.Values.size() <= 1u);
    }
}

// --- Relocation -------------------------------------------------------------------------

struct LocationCase {
    const char* Label;
    const char* Commons; // lines of bin/COMMONS.ini [PARAMETERS]
    const char* Ini;     // lines of bin/rivezuruzid.ini [PARAMETERS]
    std::vector<std::string> Arguments;
    // Expected Folder of both INI sources, relative to the temporary folder and ending in a slash.
    const char* Folder;   // expected folder of both INI files, below the temporary folder
    const char* FileName; // expected program INI name
    // Expected registry key path, with a leading and a trailing backslash.
    const char* KeyPath;
};

// Inipath moves both INI files, and a later source's Inipath wins over an earlier one. Inifile
// renames only the program INI: .ini is appended unless the name already holds .ini, as with
// x.ini.bak. Regpath sets the key path. With COMMONS.ini off, its Inipath and Inifile are ignored,
// so the command line's /Inipath=@/cmd applies.
TEST_F(ProgramSwitchTest, InipathInifileAndRegpathRelocateTheSources) {
    const std::string root = Folder.Path.string();
    // Default key path built from the program name.
    const std::string start = "\\Software\\KUMB\\rivezuruzid\\";
    const LocationCase cases[] = {
        {"nothing", "", "", {}, "bin/", "rivezuruzid.ini", start.c_str()},
        {"Inipath in COMMONS", "Inipath=@/conf", "", {}, "conf/", "rivezuruzid.ini", start.c_str()},
        {"Inipath in the INI wins",
         "Inipath=@/conf",
         "Inipath=@/other",
         {},
         "other/",
         "rivezuruzid.ini",
         start.c_str()},
        {"Inipath on the command line",
         "",
         "",
         {"/Inipath=@/cmd"},
         "cmd/",
         "rivezuruzid.ini",
         start.c_str()},
        {"Inifile in COMMONS", "Inifile=renamed", "", {}, "bin/", "renamed.ini", start.c_str()},
        {"Inifile holding .ini", "Inifile=x.ini.bak", "", {}, "bin/", "x.ini.bak", start.c_str()},
        {"Inifile in the INI", "", "Inifile=own", {}, "bin/", "own.ini", start.c_str()},
        {"Inifile on the command line", "", "", {"/Inifile=cmd"}, "bin/", "cmd.ini", start.c_str()},
        {"Regpath in the INI",
         "",
         "Regpath=\\Software\\Other",
         {},
         "bin/",
         "rivezuruzid.ini",
         "\\Software\\Other\\"},
        {"Regpath on the command line",
         "",
         "",
         {"/Regpath=\\Software\\Cmd"},
         "bin/",
         "rivezuruzid.ini",
         "\\Software\\Cmd\\"},
        // With both INI files off no source is asked for Inipath.
        {"INI files off",
         "Inipath=@/conf",
         "",
         {"/INIOFF+", "/COMMONINIOFF+", "/Inipath=@/cmd"},
         "bin/",
         "rivezuruzid.ini",
         start.c_str()},
        {"common INI off",
         "Inipath=@/conf\nInifile=c",
         "",
         {"/COMMONINIOFF+", "/Inipath=@/cmd"},
         "cmd/",
         "rivezuruzid.ini",
         start.c_str()},
    };
    // Replaces each @ with the temporary folder path, so the cases can name absolute folders.
    auto withRoot = [&](std::string text) {
        for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@'))
            text.replace(at, 1, root);
        return text;
    };
    for (const LocationCase& c : cases) {
        SCOPED_TRACE(c.Label);
        WriteFile("bin/COMMONS.ini", "[PARAMETERS]\n" + withRoot(c.Commons) + "\n");
        WriteFile("bin/rivezuruzid.ini", "[PARAMETERS]\n" + withRoot(c.Ini) + "\n");
        std::vector<std::string> arguments;
        for (const std::string& argument : c.Arguments)
            arguments.push_back(withRoot(argument));
        Arguments(arguments);
        sofProgramSwitch& switches = Fresh();
        // Both INI sources must end up in the same folder, whichever source set Inipath.
        EXPECT_EQ(switches.IniSource->Folder, root + "/" + c.Folder);
        EXPECT_EQ(switches.CommonIniSource->Folder, root + "/" + c.Folder);
        EXPECT_EQ(switches.IniSource->FileName, c.FileName);
        // The common file keeps its fixed name whatever Inifile says.
        EXPECT_EQ(switches.CommonIniSource->FileName, "COMMONS.ini");
        EXPECT_EQ(switches.RegistrySource->KeyPath, c.KeyPath);
    }
}

// bin/COMMONS.ini moves the INI folder to conf. The COMMONS.ini found there sets Regpath, and the
// value is then read from the key under Software\Other, so each relocation is followed before
// values are read. The first ProgramSwitch() call in this test builds the registry, so Fresh is
// not needed.
TEST_F(ProgramSwitchTest, RelocatedFilesAndKeyAreRead) {
    const std::string root = Folder.Path.string();
    WriteFile("bin/COMMONS.ini", "[PARAMETERS]\nInipath=" + root + "/conf\n");
    WriteFile("conf/COMMONS.ini", "[PARAMETERS]\nA=common\nRegpath=\\Software\\Other\n");
    WriteFile("conf/rivezuruzid.ini", "[PARAMETERS]\nB=own\n");
    WriteRegistry({{"PARAMETERS", "\"C\"=\"moved\""}}, "Software\\Other");
    sofProgramSwitch& switches = ProgramSwitch();
    EXPECT_EQ(switches.GetSwitch("A").AsString(), "common");
    EXPECT_EQ(switches.GetSwitch("B").AsString(), "own");
    EXPECT_EQ(switches.GetSwitch("C").AsString(), "moved");
}

// A relative Inipath from the registry is resolved against the current working directory and ends
// in a slash.
TEST_F(ProgramSwitchTest, InipathFromTheRegistryAndRelativeFolders) {
    WriteRegistry({{"PARAMETERS", "\"Inipath\"=\"relative/conf\""}});
    sofProgramSwitch& switches = Fresh();
    const std::string expected = (std::filesystem::current_path() / "relative/conf/").string();
    EXPECT_EQ(switches.IniSource->Folder, expected);
    EXPECT_EQ(switches.CommonIniSource->Folder, expected);
}

// --- Macros -----------------------------------------------------------------------------

struct MacroCase {
    const char* Label;
    const char* Value;
    const char* Macros; // lines of [MACROS]
    // Passed to GetSwitch; used when expansion leaves nothing.
    const char* Default;
    const char* Expected;
};

// Any unknown macro, cycle, self reference or growing value empties the whole value, or gives the
// default when one is passed. A percent sign without a partner stays. Names ignore case, ten
// levels of nesting resolve, and eleven do not.
TEST_F(ProgramSwitchTest, MacrosExpand) {
    const MacroCase cases[] = {
        {"one macro", "%DB%/data", "DB=/base", "", "/base/data"},
        {"missing macro empties", "%DB%/data", "", "", ""},
        {"missing macro, default used", "%DB%/data", "", "dflt", "dflt"},
        {"two macros", "%A%-%B%", "A=1\nB=2", "", "1-2"},
        {"same macro twice", "%A%%A%", "A=x", "", "xx"},
        {"nested", "%A%", "A=%B%!\nB=%C%?\nC=deep", "", "deep?!"},
        {"one missing of two", "%A%-%B%", "A=1", "", ""},
        {"cycle", "%A%", "A=%B%\nB=%A%", "", ""},
        {"self reference", "%A%", "A=x%A%", "", ""},
        {"lone percent stays", "100%", "", "", "100%"},
        {"lone percent after macro", "%A% 5%", "A=x", "", "x 5%"},
        {"names ignore case", "%db%", "DB=y", "", "y"},
        {"macro value brings a lone percent", "%A%", "A=50%", "", "50%"},
        {"ten levels resolve", "%M1%",
         "M1=%M2%\nM2=%M3%\nM3=%M4%\nM4=%M5%\nM5=%M6%\nM6=%M7%\nM7=%M8%\nM8=%M9%\nM9=%M10%\nM10="
         "end",
         "", "end"},
        {"eleven levels do not", "%M1%",
         "M1=%M2%\nM2=%M3%\nM3=%M4%\nM4=%M5%\nM5=%M6%\nM6=%M7%\nM7=%M8%\nM8=%M9%\nM9=%M10%\n"
         "M10=%M11%\nM11=end",
         "", ""},
        {"growing value", "%A%", "A=%A%%A%%A%%A%%A%%A%%A%%A%%A%%A%", "", ""},
    };
    for (const MacroCase& c : cases) {
        SCOPED_TRACE(c.Label);
        WriteFile("bin/rivezuruzid.ini",
                  std::string("[PARAMETERS]\nV=") + c.Value + "\n[MACROS]\n" + c.Macros + "\n");
        sofProgramSwitch& switches = Fresh();
        // The time bound makes cycles and growing values fail the test instead of hanging it.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(switches.GetSwitch("V", "", c.Default).AsString(), c.Expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    }
}

TEST_F(ProgramSwitchTest, MacroValuesComeFromEverySource) {
    // In the .reg text the backslash is doubled, so the macro value is C:\base with a single
    // backslash. This registry macro then expands inside a command-line switch.
    WriteRegistry({{"MACROS", "\"DB\"=\"C:\\\\base\""}});
    Arguments({"/Path=%DB%\\data"});
    EXPECT_EQ(Fresh().GetSwitch("Path").AsString(), "C:\\base\\data");
}

// Macro values are read from an index of each source's [MACROS]: the precedence of sources
// and the first entry within a source stay as for any switch.
TEST_F(ProgramSwitchTest, MacroValuesKeepThePrecedenceOfSources) {
    // D is taken from the program INI's first entry, not its second. E is empty in the INI, so it
    // falls back to COMMONS.ini. F comes from the command line's first entry, whose section and
    // name differ from the second's only in case. With /CMDOFF+, F falls back to the INI.
    WriteFile("bin/COMMONS.ini", "[MACROS]\nD=commons\nE=commons\n");
    WriteFile("bin/rivezuruzid.ini",
              "[PARAMETERS]\nV=%D%/%E%/%F%\n[MACROS]\nD=ini\nD=second\nE=\nF=ini\n");
    Arguments({"/[MACROS].F=cmd", "/[macros].f=later"});
    EXPECT_EQ(Fresh().GetSwitch("V").AsString(), "ini/commons/cmd");
    Arguments({"/CMDOFF+"});
    EXPECT_EQ(Fresh().GetSwitch("V").AsString(), "ini/commons/ini");
}

// --- Lookups and value objects ----------------------------------------------------------

TEST_F(ProgramSwitchTest, DefaultsNullValueAndOwnedValues) {
    WriteFile("bin/rivezuruzid.ini", "[PARAMETERS]\nX=3\n[DATA]\nX=data\n");
    sofProgramSwitch& switches = ProgramSwitch();
    // Nothing is found, so GetSwitch returns the shared NullValue object, which converts to an
    // empty string, zero and false.
    const TBasisParameter& none = switches.GetSwitch("Y");
    EXPECT_EQ(&none, switches.NullValue.get());
    EXPECT_EQ(none.AsString(), "");
    EXPECT_EQ(none.AsInteger(), 0);
    EXPECT_EQ(none.AsFloat(), 0.0);
    EXPECT_FALSE(none.AsBoolean());

    // The default applies only when no source gives a value, so X still reads 3 from the INI.
    EXPECT_EQ(switches.GetSwitch("Y", "", "7").AsString(), "7");
    const TBasisParameter* first = &switches.GetSwitch("X", "", "7");
    EXPECT_EQ(first->AsString(), "3");
    EXPECT_EQ(switches.GetSwitch("x", "data").AsString(), "data");
    // Values holds one entry per distinct key, in upper case as [SECTION].NAME, in order of first
    // lookup; the lower-case x in data is stored as [DATA].X.
    ASSERT_EQ(switches.Values.size(), 3u);
    EXPECT_EQ(switches.Values[0].first, "[PARAMETERS].Y");
    EXPECT_EQ(switches.Values[1].first, "[PARAMETERS].X");
    EXPECT_EQ(switches.Values[2].first, "[DATA].X");

    // A lookup that yields nothing leaves the earlier object alive.
    switches.UseIni = false;
    // With the INI off, X is found nowhere and the null object comes back. The object stored for
    // [PARAMETERS].X stays unchanged at the same address.
    EXPECT_EQ(&switches.GetSwitch("X"), switches.NullValue.get());
    EXPECT_EQ(switches.Values[1].second.get(), first);
    EXPECT_EQ(first->AsString(), "3");
}

// Each malformed or huge command line must leave DATA.Server unset and all source flags on. That
// includes an argument without the leading slash, a bracket without its partner, and lone percent
// signs. The two huge arguments must also finish without failing.
TEST_F(ProgramSwitchTest, BadCommandLinesGiveNothing) {
    const std::vector<std::vector<std::string>> commandLines = {
        {"/["},
        {"/]"},
        {"/="},
        {"/"},
        {"//"},
        {"/[DATA"},
        {"/]Server=x"},
        {"/[DATA]Server=x"},
        {"/=Server=x"},
        {"[DATA].Server=x"},
        {"/%", "/%%", "/Server=%"},
        {std::string(100000, '/')},
        {"/" + std::string(1 << 20, '[')},
    };
    for (const std::vector<std::string>& arguments : commandLines) {
        Arguments(arguments);
        sofProgramSwitch& switches = Fresh();
        EXPECT_EQ(switches.GetSwitch("Server", "DATA").AsString(), "");
        EXPECT_TRUE(switches.UseRegistry && switches.UseIni && switches.UseCommandLine);
    }
}

TEST_F(ProgramSwitchTest, MalformedIniFilesGiveNothing) {
    // The first content holds NUL bytes, so its length of 18 is given explicitly.
    const std::string contents[] = {
        std::string("\x00\x01\xFF\xFE[PARAMETERS\x00]\n=\n", 18),
        "[PARAMETERS\nServer=x\n",
        "[DATA\nServer=x\n",
        "no sections at all\nServer=x\n",
        "[PARAMETERS]\n" + std::string(1 << 20, 'S') + "\n",
        "[DATA]\n" + std::string(1 << 20, '=') + "\n",
        "[DATA]\n" + std::string(1 << 20, '%') + "\n",
    };
    for (const std::string& content : contents) {
        WriteFile("bin/rivezuruzid.ini", content);
        WriteFile("bin/COMMONS.ini", content);
        sofProgramSwitch& switches = Fresh();
        EXPECT_EQ(switches.GetSwitch("Server", "DATA").AsString(), "");
        // Garbage never yields an Inifile value, so the program INI keeps its default name.
        EXPECT_EQ(switches.IniSource->FileName, "rivezuruzid.ini");
    }
}

TEST_F(ProgramSwitchTest, NonTextRegistryValueFailsTheLookup) {
    // A dword entry is not text, so the lookup throws ERegistryError instead of yielding an empty
    // value.
    WriteRegistry({{"PARAMETERS", "\"Count\"=dword:00000001"}});
    EXPECT_THROW(ProgramSwitch().GetSwitch("Count"), ERegistryError);
}

// --- Registrations ----------------------------------------------------------------------

TEST_F(ProgramSwitchTest, DuplicateRegistrationsAreRefused) {
    // A second registration of the same key, in any letter case, throws an Exception. Its message
    // holds the name as passed, and only the first registration is kept.
    sofProgramSwitch& switches = ProgramSwitch();
    switches.Register("SystemPath", "a", "b", "c");
    for (const char* name : {"SystemPath", "systempath"}) {
        try {
            switches.Register(name, "x", "y", "z");
            ADD_FAILURE() << name;
        } catch (const Exception& error) {
            EXPECT_EQ(error.Message, std::string("Mehrfache Registrierung des Schalters: ") + name +
                                         " ist nicht möglich!");
        }
    }
    ASSERT_EQ(switches.Registrations.size(), 1u);
    EXPECT_EQ(switches.Registrations[0].Options, "a");
}

TEST_F(ProgramSwitchTest, StandardRegistrations) {
    const std::string bin = Bin;
    // The switch module registers the source, location, write and SHOWHIDDEN switches; the path
    // module then adds SystemPath and PrivatePath. The twelve entries must appear in that order.
    // INIPATH, SystemPath and PrivatePath default to the program's bin folder.
    ProgramSwitchModuleInitialize();
    PathModuleInitialize();
    const TRegistration expected[] = {
        {"/REGOFF", "+, -", "-",
         "Dieser Schalter schaltet das Auslesen aus der Registry ein oder aus."},
        {"/INIOFF", "+, -", "-",
         "Dieser Schalter schaltet das Auslesen aus der INI Datei ein oder aus."},
        {"/COMMONINIOFF", "+, -", "-",
         "Dieser Schalter schaltet das Auslesen aus der Common INI Datei ein oder aus. Die Werte "
         "aus der Common INI Datei werden nur ausgelesen. Schreiben ist nicht möglich."},
        {"/CMDOFF", "+, -", "-",
         "Dieser Schalter schaltet das Auslesen aus der Kommandozeile ein oder aus."},
        {"/REGPATH", "\\Software\\KUMB", "\\Software\\KUMB\\rivezuruzid\\",
         "Dieser Schalter setzt den Pfad der Registry."},
        {"/INIPATH", "c:\\win", bin, "Dieser Schalter setzt den Pfad der Ini Datei."},
        {"/INIFILE", "win32.ini", "rivezuruzid.ini",
         "Dieser Schalter setzt den Namen der Ini Datei."},
        {"/WRITEINI", "all, [Parameters], [Resources], ...", "kein",
         "Dieser Schalter aktiviert das Schreiben der registrierten Schalter in die Ini Datei. "
         "Danach terminiert sofort die Applikation."},
        {"/WRITEREG", "all, [Parameters], [Resources], ...", "kein",
         "Dieser Schalter aktiviert das Schreiben der registrierten Schalter in die Registry. "
         "Danach terminiert sofort die Applikation."},
        {"/SHOWHIDDEN", "on, off", "off",
         "Dieser Schalter zeigt oder versteckt die Schalter, die mit der Prozedur RegisterHidden "
         "registriert sind."},
        {"/SystemPath", "c:\\win", bin, "Dieser Schalter dient um den Systempfad zu setzen."},
        {"/PrivatePath", "c:\\win", bin, "Dieser Schalter dient um den Privatpfad zu setzen."},
    };
    const std::vector<TRegistration>& actual = ProgramSwitch().Registrations;
    // ASSERT rather than EXPECT, so the loop never indexes past the shorter list.
    ASSERT_EQ(actual.size(), std::size(expected));
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(expected[i].Key);
        EXPECT_EQ(actual[i].Key, expected[i].Key);
        EXPECT_EQ(actual[i].Options, expected[i].Options);
        EXPECT_EQ(actual[i].Default, expected[i].Default);
        EXPECT_EQ(actual[i].Description, expected[i].Description);
        // Every standard switch belongs to PARAMETERS.
        EXPECT_EQ(actual[i].Section, "PARAMETERS");
    }
    // A second start of the path module would register twice.
    EXPECT_THROW(PathModuleInitialize(), Exception);
}

TEST_F(ProgramSwitchTest, RegisteredSwitchesChangeNothing) {
    // The registered defaults do not become values: WRITEINI and SHOWHIDDEN read like any other
    // switch. REGOFF, given nowhere, yields the null object rather than its registered default.
    ProgramSwitchModuleInitialize();
    Arguments({"/WRITEINI+", "/SHOWHIDDEN=on", "/X=1"});
    sofProgramSwitch& switches = Fresh();
    EXPECT_EQ(switches.GetSwitch("X").AsString(), "1");
    EXPECT_EQ(switches.GetSwitch("SHOWHIDDEN").AsString(), "on");
    EXPECT_EQ(&switches.GetSwitch("REGOFF"), switches.NullValue.get());
}

struct DefaultPathCase {
    const char* ProgramPath;
    const char* Search;
    const char* Expected;
};

// The search ignores case, and the path is cut just after the first match, even when that match is
// a folder. Rivezuruzid in C:\Rivezuruzid\Rivezuruzid.exe gives C:\. A name that is not found, or
// an empty search, returns the whole path.
TEST(PathDefaults, CutAtTheFirstOccurrence) {
    const DefaultPathCase cases[] = {
        {"C:\\Tools\\Rivezuruzid.exe", "Rivezuruzid.exe", "C:\\Tools\\"},
        {"C:\\Rivezuruzid\\Rivezuruzid.exe", "Rivezuruzid", "C:\\"},
        {"C:\\Rivezuruzid\\Rivezuruzid.exe", "Rivezuruzid.exe", "C:\\Rivezuruzid\\"},
        {"C:\\TOOLS\\RIVEZURUZID.EXE", "Rivezuruzid.exe", "C:\\TOOLS\\"},
        {"C:\\Tools\\my.tool.exe", "my.exe", "C:\\Tools\\my.tool.exe"},
        {"/opt/rivezuruzid", "rivezuruzid", "/opt/"},
        {"/opt/rivezuruzid", "", "/opt/rivezuruzid"},
    };
    for (const DefaultPathCase& c : cases)
        EXPECT_EQ(CutAtFirstOccurrence(c.ProgramPath, c.Search), c.Expected) << c.ProgramPath;
}

} // namespace
