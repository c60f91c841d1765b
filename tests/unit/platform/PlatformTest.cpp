// The platform layer: program title and folder, file names, registry export files, INI
// sections and the system's code page.
#include "platform/Platform.h"

#include "TempFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif
#include <vector>

namespace {

class PlatformTest : public ::testing::Test {
protected:
    void TearDown() override {
        Platform::SetProgramPathForTest("");
        Platform::SetRegistryFileForTest("");
        Platform::ResetCommandLineForTest();
    }
    TempFolder Folder;
};

// --- Program file and title -------------------------------------------------------------

struct TitleCase {
    const char* ProgramPath;
    const char* Title;
    const char* Folder;
};

TEST_F(PlatformTest, TitleAndFolderFollowTheProgramFile) {
    const TitleCase cases[] = {
#ifdef _WIN32
        {"C:\\Tools\\RIVEZURUZID.EXE", "Rivezuruzid", "C:\\Tools\\"},
        {"C:RiveZuruzid.exe", "Rivezuruzid", "C:"},
        {"\\\\server\\share\\my.tool.exe", "my", "\\\\server\\share\\"},
#else
        {"/opt/tools/RIVEZURUZID.EXE", "Rivezuruzid", "/opt/tools/"},
        {"/opt/tools/rivezuruzid", "rivezuruzid", "/opt/tools/"},
        {"/srv/my.tool.exe", "my", "/srv/"},
        {"/x", "x", "/"},
        {"/a/b/.hidden", "", "/a/b/"},
#endif
    };
    for (const TitleCase& c : cases) {
        Platform::SetProgramPathForTest(c.ProgramPath);
        EXPECT_EQ(Platform::ApplicationTitle(), c.Title) << c.ProgramPath;
        EXPECT_EQ(Platform::ProgramFolder(), c.Folder) << c.ProgramPath;
    }
}

TEST_F(PlatformTest, RealProgramPathIsTheTestExecutable) {
    const std::string path = Platform::ProgramPath();
    ASSERT_FALSE(path.empty());
#ifdef _WIN32
    EXPECT_EQ(path.substr(1, 2), ":\\");
    EXPECT_EQ(Platform::ExtractFileName(path), "platform_unit_tests.exe");
    EXPECT_EQ(Platform::ExecutableSuffix(), ".exe");
    // There "/AutoStart+/Destination=x" is two items: the command line is cut at "/".
    EXPECT_FALSE(Platform::ArgumentsAreWholeItems());
#else
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(Platform::ExtractFileName(path), "platform_unit_tests");
    EXPECT_EQ(Platform::ExecutableSuffix(), "");
    EXPECT_TRUE(Platform::ArgumentsAreWholeItems());
#endif
}

TEST_F(PlatformTest, CommandLineOverrideIsWhatTheSystemGives) {
    Platform::SetCommandLineForTest("/bin/prog /A+ x", {"/A+", "x"});
    EXPECT_EQ(Platform::CommandLine(), "/bin/prog /A+ x");
    EXPECT_EQ(Platform::CommandArguments(), (std::vector<std::string>{"/A+", "x"}));
}

// --- File names -------------------------------------------------------------------------

struct FileNameCase {
    const char* Path;
    const char* WithIni;
    const char* FilePath;
    const char* FileName;
};

TEST_F(PlatformTest, FileNameParts) {
    const FileNameCase cases[] = {
#ifdef _WIN32
        {"C:\\Tools\\rivezuruzid.exe", "C:\\Tools\\rivezuruzid.ini", "C:\\Tools\\",
         "rivezuruzid.exe"},
        {"C:\\opt.d\\prog", "C:\\opt.d\\prog.ini", "C:\\opt.d\\", "prog"},
        {"COMMONS", "COMMONS.ini", "", "COMMONS"},
        {"D:x.exe", "D:x.ini", "D:", "x.exe"},
        {"/opt/tools/x", "/opt/tools/x.ini", "", "/opt/tools/x"},
    };
    const char* const folder = "C:\\etc";
    const char* const withDelimiter = "C:\\etc\\";
#else
        {"/opt/tools/rivezuruzid", "/opt/tools/rivezuruzid.ini", "/opt/tools/", "rivezuruzid"},
        {"/opt/my.tool.exe", "/opt/my.tool.ini", "/opt/", "my.tool.exe"},
        {"/opt.d/prog", "/opt.d/prog.ini", "/opt.d/", "prog"},
        {"COMMONS", "COMMONS.ini", "", "COMMONS"},
        {"/etc/", "/etc/.ini", "/etc/", ""},
        {"C:\\Tools\\x", "C:\\Tools\\x.ini", "", "C:\\Tools\\x"},
    };
    const char* const folder = "/etc";
    const char* const withDelimiter = "/etc/";
#endif
    for (const FileNameCase& c : cases) {
        EXPECT_EQ(Platform::ChangeFileExt(c.Path, ".ini"), c.WithIni) << c.Path;
        EXPECT_EQ(Platform::ExtractFilePath(c.Path), c.FilePath) << c.Path;
        EXPECT_EQ(Platform::ExtractFileName(c.Path), c.FileName) << c.Path;
    }
    EXPECT_EQ(Platform::IncludeTrailingPathDelimiter(folder), withDelimiter);
    EXPECT_EQ(Platform::IncludeTrailingPathDelimiter(withDelimiter), withDelimiter);
}

TEST_F(PlatformTest, ExpandFileNameResolvesAgainstTheCurrentFolder) {
    const std::string cwd = std::filesystem::current_path().string();
#ifdef _WIN32
    EXPECT_EQ(Platform::ExpandFileName("conf\\"), cwd + "\\conf\\");
    EXPECT_EQ(Platform::ExpandFileName("C:\\a\\b\\..\\c\\.\\"), "C:\\a\\c\\");
    EXPECT_EQ(Platform::ExpandFileName("C:\\a\\b"), "C:\\a\\b");
#else
    EXPECT_EQ(Platform::ExpandFileName("conf/"), cwd + "/conf/");
    EXPECT_EQ(Platform::ExpandFileName("/a/b/../c/./"), "/a/c/");
    EXPECT_EQ(Platform::ExpandFileName("/a/b"), "/a/b");
#endif
}

// --- Registry export files --------------------------------------------------------------

// The value as the export file named by SetRegistryFileForTest holds it (on Windows the
// program asks the registry itself; the export reader is the same on both platforms).
std::string fromExport(const std::string& keyPath, const std::string& name) {
    return Platform::ReadRegistryFile().ReadText(keyPath, name);
}

std::string utf16le(const std::string& ascii) {
    std::string bytes = "\xFF\xFE";
    for (char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

const char* const kExport = "Windows Registry Editor Version 5.00\r\n"
                            "\r\n"
                            "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\PARAMETERS]\r\n"
                            "\"ReportFile\"=\"C:\\\\Logs\\\\run.rep\"\r\n"
                            "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
                            "\"Count\"=dword:00000001\r\n"
                            "\"Blob\"=hex:01,02,\\\r\n"
                            "  03,04\r\n"
                            "\"After\"=\"seen\"\r\n"
                            "\"Gone\"=\"x\"\r\n"
                            "\"Gone\"=-\r\n"
                            "\"Twice\"=\"first\"\r\n"
                            "\"Twice\"=\"second\"\r\n"
                            "\"Broken\"=\"no end\r\n"
                            "@=\"default\"\r\n"
                            "\"Expand\"=hex(2):25,00,41,00,25,00,5c,00,\\\r\n"
                            "  78,00,00,00\r\n"
                            "\"OddExpand\"=hex(2):25,0\r\n"
                            "\r\n"
                            "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\DATA]\r\n"
                            "\"Server\"=\"SQL01\"\r\n"
                            "[HKEY_LOCAL_MACHINE\\Software\\KUMB\\Rivezuruzid\\DATA]\r\n"
                            "\"Server\"=\"machine\"\r\n"
                            "[HKEY_CURRENT_USER\\Software\\KUMB\\Rivezuruzid\\BROKEN\r\n"
                            "\"Server\"=\"not in a key\"\r\n";

struct RegistryCase {
    const char* KeyPath;
    const char* Name;
    const char* Expected;
};

TEST_F(PlatformTest, RegistryExportInBothEncodings) {
    const RegistryCase cases[] = {
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "ReportFile", "C:\\Logs\\run.rep"},
        {"\\software\\kumb\\RIVEZURUZID\\parameters\\", "reportfile", "C:\\Logs\\run.rep"},
        {"Software\\KUMB\\Rivezuruzid\\PARAMETERS", "Quoted", "say \"hi\""},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "After", "seen"},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "Gone", ""},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "Twice", "second"},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "Broken", ""},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "", "default"},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "Expand", "%A%\\x"},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "OddExpand", ""},
        {"\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", "Missing", ""},
        {"\\Software\\KUMB\\Rivezuruzid\\DATA\\", "Server", "SQL01"},
        {"\\Software\\KUMB\\Rivezuruzid\\BROKEN\\", "Server", ""},
        {"\\Software\\KUMB\\Other\\DATA\\", "Server", ""},
    };
    const std::string files[] = {Folder.Write("utf8.reg", kExport),
                                 Folder.Write("utf16.reg", utf16le(kExport))};
    for (const std::string& file : files) {
        Platform::SetRegistryFileForTest(file);
        for (const RegistryCase& c : cases)
            EXPECT_EQ(fromExport(c.KeyPath, c.Name), c.Expected)
                << file << " " << c.KeyPath << " " << c.Name;
        for (const char* name : {"Count", "Blob"})
            EXPECT_THROW(
                fromExport("\\Software\\KUMB\\Rivezuruzid\\PARAMETERS\\", name),
                ERegistryError)
                << name;
    }
}

TEST_F(PlatformTest, RegistryUtf16TextBecomesUtf8) {
    // "Müller" and an emoji (a surrogate pair) in UTF-16LE.
    std::string bytes = utf16le("Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n"
                                "\"N\"=\"M");
    bytes += std::string("\xFC\x00", 2);
    bytes += std::string("l\0l\0e\0r\0", 8);
    bytes += std::string("\x3D\xD8\x00\xDE", 4);
    bytes += std::string("\"\0", 2);
    Platform::SetRegistryFileForTest(Folder.Write("u.reg", bytes));
    EXPECT_EQ(fromExport("\\K\\", "N"), "M\xC3\xBCller\xF0\x9F\x98\x80");
}

TEST_F(PlatformTest, ExpandableTextOfARegedit4ExportIsEightBit) {
    Platform::SetRegistryFileForTest(Folder.Write(
        "r4.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"N\"=hex(2):25,50,25,00,78\n"));
    EXPECT_EQ(fromExport("\\K\\", "N"), "%P%");
}

TEST_F(PlatformTest, RegistryFileNotInExportFormatGivesNothing) {
    const std::string contents[] = {
        "",
        "[HKEY_CURRENT_USER\\K]\n\"N\"=\"v\"\n",
        std::string("\x00\x01\x02\xFF\xFE\x00[", 7),
        "Windows Registry Editor Version 4.00\n[HKEY_CURRENT_USER\\K]\n\"N\"=\"v\"\n",
        "\xFF\xFE",
        "\xFF\xFE\x41",
    };
    for (const std::string& content : contents) {
        Platform::SetRegistryFileForTest(Folder.Write("bad.reg", content));
        EXPECT_EQ(fromExport("\\K\\", "N"), "");
    }
    Platform::SetRegistryFileForTest(Folder / "missing.reg");
    EXPECT_EQ(fromExport("\\K\\", "N"), "");
}

#ifndef _WIN32
TEST_F(PlatformTest, RegistryFileFromEnvironment) {
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const std::string file =
        Folder.Write("env.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"N\"=\"v\"\n");
    setenv("KUMB_REGISTRY", file.c_str(), 1);
    EXPECT_EQ(Platform::RegistryFilePath(), file);
    EXPECT_EQ(fromExport("\\K\\", "N"), "v");
    unsetenv("KUMB_REGISTRY");
    setenv("XDG_CONFIG_HOME", Folder.Path.c_str(), 1);
    EXPECT_EQ(Platform::RegistryFilePath(), (Folder / "KUMB/registry.reg"));
    if (oldConfig)
        setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
#endif

// --- INI sections -----------------------------------------------------------------------

using Entries = Platform::IniEntries;

struct IniCase {
    const char* Label;
    std::string Content;
    const char* Section;
    Entries Expected;
};

TEST_F(PlatformTest, IniSectionsReadAsWindowsReadsThem) {
    const std::string longValue(1 << 20, 'v');
    const IniCase cases[] = {
        {"plain",
         "[DATA]\nServer=SQL01\nTimeout=30\n",
         "DATA",
         {{"Server", "SQL01"}, {"Timeout", "30"}}},
        {"case and blanks",
         "[ data ]\r\n \tServer \t= \tSQL01 \t\r\n",
         "Data",
         {{"Server", "SQL01"}}},
        {"comments and lines before a section",
         "X=1\n; [DATA]\n[DATA]\n  ;Server=no\nA=1\n",
         "DATA",
         {{"A", "1"}}},
        {"first section of the name", "[D]\nA=1\n[E]\nB=2\n[d]\nC=3\n", "D", {{"A", "1"}}},
        {"missing section", "[D]\nA=1\n", "E", {}},
        {"line without equals", "[D]\nLonely\nA=b=c\n", "D", {{"Lonely", ""}, {"A", "b=c"}}},
        {"header without bracket ends the section", "[D]\nA=1\n[E\nB=2\n[D2]\n", "D", {{"A", "1"}}},
        {"header without bracket opens none", "[E\nB=2\n", "E", {}},
        {"value with slash",
         "[P]\nReportFile=/var/log/x.rep\n",
         "P",
         {{"ReportFile", "/var/log/x.rep"}}},
        // A line ends at a NUL byte, as the Windows API reads it.
        {"binary bytes",
         std::string("[P]\nA=\x01\x00\xFF\nB=b\x00=\n\x00" "C=c\n", 21),
         "P",
         {{"A", "\x01"}, {"B", "b"}}},
        {"utf-8 byte-order mark", "\xEF\xBB\xBF[P]\nA=1\n", "P", {{"A", "1"}}},
        // Matching quotes around a value go, as the Windows profile functions drop them.
        {"quoted values",
         "[P]\nA=\"a b\"\nB='c'\nC= \" d \" \nD=\"e'\nE=\"\nF=\"\"\nG=x\"y\"\nH='\"'\n",
         "P",
         {{"A", "a b"}, {"B", "c"}, {"C", " d "}, {"D", "\"e'"}, {"E", "\""}, {"F", ""},
          {"G", "x\"y\""}, {"H", "\""}}},
        {"megabyte line", "[P]\nA=" + longValue + "\nB=2", "P", {{"A", longValue}, {"B", "2"}}},
    };
    for (const IniCase& c : cases) {
        const std::string file = Folder.Write("t.ini", c.Content);
        EXPECT_EQ(Platform::ReadIniSection(file, c.Section), c.Expected) << c.Label;
    }
    EXPECT_TRUE(Platform::ReadIniSection(Folder / "missing.ini", "P").empty());
}

// --- What is not read as a settings file ------------------------------------------------

// Both readers take this: a registry export whose key \K holds N="v", and an INI file whose
// section [K] holds N=v.
const std::string kBothKinds = "Windows Registry Editor Version 5.00\r\n"
                               "[HKEY_CURRENT_USER\\K]\r\n"
                               "\"N\"=\"v\"\r\n"
                               "[K]\r\n"
                               "N=v\r\n";

struct FileKindCase {
    const char* Label;
    std::string Path;
    bool Read;        // the readers see its content
    bool TooLarge;    // one line on standard error for each reader
};

#ifndef _WIN32
TEST_F(PlatformTest, OnlyRegularFilesUpToTheBoundAreRead) {
    const std::string regular = Folder.Write("regular", kBothKinds);
    const std::string atBound = Folder.Write("at-bound", kBothKinds);
    std::filesystem::resize_file(atBound, Platform::MaxSettingsFileBytes);
    const std::string beyond = Folder.Write("beyond", kBothKinds);
    std::filesystem::resize_file(beyond, Platform::MaxSettingsFileBytes + 1);
    std::filesystem::create_directories(Folder / "folder");
    ASSERT_EQ(mkfifo((Folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink(regular, Folder / "link");

    const FileKindCase cases[] = {
        {"regular file", regular, true, false},
        {"link to a regular file", Folder / "link", true, false},
        {"file at the size bound", atBound, true, false},
        {"file beyond the size bound", beyond, false, true},
        {"missing file", Folder / "missing", false, false},
        {"folder", Folder / "folder", false, false},
        {"FIFO without a writer", Folder / "fifo", false, false},
        {"device", "/dev/zero", false, false},
    };
    for (const FileKindCase& c : cases) {
        SCOPED_TRACE(c.Label);
        Platform::SetRegistryFileForTest(c.Path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(fromExport("\\K\\", "N"), c.Read ? "v" : "");
        EXPECT_EQ(Platform::ReadIniSection(c.Path, "K"),
                  (c.Read ? Entries{{"N", "v"}} : Entries{}));
        const std::string line = "settings file skipped, larger than 16 MiB: " + c.Path + "\n";
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.TooLarge ? line + line : "");
    }
}

#endif

TEST_F(PlatformTest, ARegistryTextEndsAtANulByte) {
    const std::string head = "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\K]\r\n";
    const std::string value = std::string("\"N\"=\"ab\0cd\"\r\n", 13);
    std::string wide = utf16le(head);
    for (char c : value) {
        wide += c;
        wide += '\0';
    }
    for (const std::string& bytes : {head + value, wide}) {
        Platform::SetRegistryFileForTest(Folder.Write("with-nul.reg", bytes));
        EXPECT_EQ(fromExport("\\K\\", "N"), "ab");
    }
}

// --- Settings files of one run --------------------------------------------------------------

#ifndef _WIN32
// On Windows the registry answers each question itself.
TEST_F(PlatformTest, SettingsFilesAreReadOnceAndNotAgain) {
    const std::string registry = Folder.Write("registry.reg", kBothKinds);
    const std::string ini = Folder.Write("a.ini", kBothKinds);
    Platform::SetRegistryFileForTest(registry);
    Platform::SettingsFiles files;
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(files.ReadRegistryText("\\K\\", "N"), "v");
        EXPECT_EQ(files.ReadRegistryText("\\K\\", "Other"), "");
        EXPECT_EQ(files.ReadIniSection(ini, "K"), (Entries{{"N", "v"}}));
        EXPECT_EQ(files.ReadIniSection(Folder / "missing.ini", "K"), Entries{});
    }
    EXPECT_EQ(files.RegistryReads(), 1);
    EXPECT_EQ(files.IniReads(), 2);

    // Written meanwhile: the next run's concern.
    Folder.Write("registry.reg", "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n\"N\"=\"new\"\n");
    Folder.Write("a.ini", "[K]\nN=new\n");
    EXPECT_EQ(files.ReadRegistryText("\\K\\", "N"), "v");
    EXPECT_EQ(files.ReadIniSection(ini, "K"), (Entries{{"N", "v"}}));
    EXPECT_EQ(Platform::SettingsFiles().ReadRegistryText("\\K\\", "N"), "new");
}
#endif

// --- The system's code page -------------------------------------------------------------

TEST_F(PlatformTest, IniFilesAreReadInTheSystemCodePage) {
    const std::string utf8 = "J\xC3\xBCrgen";  // Jürgen
#ifdef _WIN32
    // Wine here, like a Western European Windows, runs with Windows-1252 as the ANSI code page.
    ASSERT_EQ(GetACP(), 1252u);
    const std::string system = "J\xFCrgen";
#else
    const std::string system = utf8;
#endif
    EXPECT_EQ(Platform::ToSystemText(utf8), system);
    EXPECT_EQ(Platform::FromSystemText(system), utf8);
    EXPECT_EQ(Platform::ReadIniSection(Folder.Write("a.ini", "[P]\nUser=" + system + "\n"), "P"),
              (Entries{{"User", utf8}}));
    // A UTF-8 byte-order mark makes the file UTF-8 on every platform.
    EXPECT_EQ(Platform::ReadIniSection(
                  Folder.Write("b.ini", "\xEF\xBB\xBF[P]\nUser=" + utf8 + "\n"), "P"),
              (Entries{{"User", utf8}}));
}

// A script must not name a folder other than the server's: a character the code page lacks
// is found before ToSystemText turns it into "?".
TEST_F(PlatformTest, FitsSystemTextTellsWhetherTheConversionLosesNothing) {
    const std::string umlaut = "C:\\Daten\\\xC3\x84rzte\\";  // C:\Daten\Ärzte\ ...
    const std::string han = "C:\\\xE4\xB8\xAD\\";              // ... and C:\中\, not in Windows-1252
    EXPECT_TRUE(Platform::FitsSystemText(""));
    EXPECT_TRUE(Platform::FitsSystemText("plain"));
    EXPECT_TRUE(Platform::FitsSystemText(umlaut));
    EXPECT_EQ(Platform::FromSystemText(Platform::ToSystemText(umlaut)), umlaut);
#ifdef _WIN32
    EXPECT_FALSE(Platform::FitsSystemText(han));
    EXPECT_EQ(Platform::ToSystemText(han), "C:\\?\\");
#else
    EXPECT_TRUE(Platform::FitsSystemText(han));
#endif
    for (const std::string& text : {umlaut, han})
        EXPECT_EQ(Platform::FitsSystemText(text),
                  Platform::FromSystemText(Platform::ToSystemText(text)) == text)
            << text;
}

TEST_F(PlatformTest, WriteWholeFileReplacesTheContentOrSaysWhy) {
    const std::string path = (Folder.Path / "script.sql").string();
    EXPECT_EQ(Platform::WriteWholeFile(path, "a much longer first content\r\n"), "");
    EXPECT_EQ(Platform::WriteWholeFile(path, std::string("GO\r\n\xC4\0x", 7)), "");
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, std::string("GO\r\n\xC4\0x", 7));
    EXPECT_NE(Platform::WriteWholeFile((Folder.Path / "missing" / "script.sql").string(), "x"), "");
    EXPECT_FALSE(std::filesystem::exists(Folder.Path / "missing"));
}

// --- Where reports go when the program's folder is not the operator's --------------------

TEST_F(PlatformTest, PackageDataFolderIsTheVariableDataOfAnAddOnPackage) {
#ifdef _WIN32
    EXPECT_EQ(Platform::PackageDataFolder("C:\\opt\\moks-booster\\"), "");
#else
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/moks-booster/", "/var/opt/moks-booster/"},
        {"/opt/moks-booster/bin/", "/var/opt/moks-booster/"},
        {"/opt/", ""},
        {"/opt//", ""},
        {"/opt/../etc/", ""},
        {"/optional/moks-booster/", ""},
        {"/usr/bin/", ""},
        {"/home/op/opt/moks-booster/", ""},
        {"", ""},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(Platform::PackageDataFolder(folder), expected) << folder;
#endif
}

namespace {
void setEnvironment(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    setenv(name, value.c_str(), 1);
#endif
}
}  // namespace

TEST_F(PlatformTest, WritableFoldersAndTheStateFolder) {
    EXPECT_TRUE(Platform::FolderWritable(Folder.Path.string()));
    EXPECT_FALSE(Platform::FolderWritable((Folder.Path / "missing").string()));
    EXPECT_TRUE(std::filesystem::is_empty(Folder.Path)) << "the probe leaves nothing behind";
#ifdef _WIN32
    const char* name = "LOCALAPPDATA";
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Users\\op\\AppData\\Local", "C:\\Users\\op\\AppData\\Local\\Moks Booster\\"},
        {"D:\\Local\\", "D:\\Local\\Moks Booster\\"},
        {"AppData\\Local", ""},
    };
#else
    const char* name = "XDG_STATE_HOME";
    const std::pair<const char*, const char*> cases[] = {
        {"/var/lib", "/var/lib/moks-booster/"},
        {"relative/state", ""},
    };
#endif
    const char* saved = std::getenv(name);
    const std::string before = saved ? saved : "";
    for (const auto& [value, expected] : cases) {
        setEnvironment(name, value);
        const std::string folder = Platform::UserStateFolder();
        // A relative XDG_STATE_HOME falls back to the home folder; only a given one is checked.
        if (std::string(expected).empty()) {
            EXPECT_EQ(folder.find(value), std::string::npos) << value;
        } else {
            EXPECT_EQ(folder, expected) << value;
        }
    }
    setEnvironment(name, before);
}

} // namespace
