// The operating system as the rest of the program sees it: program path and title, command
// line, file-name helpers, the registry below HKEY_CURRENT_USER and INI sections.
#pragma once

#include "errors/Exception.h"

#include <cstdint>
#include <map>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// A registry value that exists but does not hold text.
class ERegistryError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "ERegistryError"; }
};

// A settings file that is there but cannot be read. Taken as empty it would silently put the
// built-in defaults (the administrator login among them) in place of what it says.
class ESettingsFileError : public Exception {
public:
    using Exception::Exception;
    std::string ClassName() const override { return "ESettingsFileError"; }
};

namespace Platform {

// --- System text ------------------------------------------------------------------------

// The program's texts are UTF-8. Here the system speaks UTF-8 too; on Windows the files of
// the program (report, error and INI files) and the narrow system calls use the ANSI code
// page. Characters the ANSI code page lacks become "?".
std::string ToSystemText(const std::string& Utf8);
std::string FromSystemText(const std::string& Text);
// The text of an INI file: UTF-8 after a UTF-8 byte-order mark (which is dropped), else in the
// system's code page.
std::string SettingsFileText(const std::string& Bytes);
// True when the system's code page holds every character of Utf8, so that ToSystemText loses
// nothing (always on Linux).
bool FitsSystemText(const std::string& Utf8);
// On Windows, standard output and standard error speak the ANSI code page from now on, like
// the program's files: the program's UTF-8 texts are converted as they leave. Nothing to do
// elsewhere. Flush both streams before ending the process without returning from main.
void UseSystemTextOnStandardStreams();
// Whether standard error is a terminal (a console window on Windows) that a person watches, not
// a file, a pipe or a log collector: only there does a line that renews itself belong.
bool StandardErrorIsTerminal();
// Tests: answer Terminal instead of asking the system; nullopt asks it again.
void SetStandardErrorTerminalForTest(std::optional<bool> Terminal);

// --- Program file and title -------------------------------------------------------------

// The real, full path of the running program file.
std::string ProgramPath();
// The folder of the program file, with a trailing path delimiter.
std::string ProgramFolder();
// The program file's name cut at its first ".", first character kept, the rest in lower
// case (RIVEZURUZID.EXE gives "Rivezuruzid").
std::string ApplicationTitle();
// The name ending of program files: "" here, ".exe" on Windows.
std::string ExecutableSuffix();
// On Windows, where the program has no console of its own (a GUI-subsystem program), its
// standard output and error go to the console of the process that started it, if there is
// one; handles passed in (redirected) stay. Nothing to do elsewhere.
void AttachParentConsole();

// --- Command line -----------------------------------------------------------------------

// The whole command line of the process, program path included (the arguments joined by
// blanks where the system passes them one by one).
std::string CommandLine();
// The arguments after the program path, one by one.
std::vector<std::string> CommandArguments();
// True where "/" separates folders, so that a command line cannot be cut into items at "/":
// there each argument that begins with "/" is one whole item.
bool ArgumentsAreWholeItems();

// --- File names -------------------------------------------------------------------------

// The folder delimiter ('/' here, '\\' on Windows).
char PathDelimiter();
// The characters that end the folder part of a file name ("/" here, "\\:" on Windows).
std::string FileNameSeparators();
// Path with its extension (from the last "." after the folder part) replaced by Extension,
// or Extension appended when the name has none.
std::string ChangeFileExt(const std::string& Path, const std::string& Extension);
// The folder part of Path including its final delimiter ("" when there is none).
std::string ExtractFilePath(const std::string& Path);
// The name part of Path after the folder part.
std::string ExtractFileName(const std::string& Path);
// Path with the folder delimiter at its end, added when missing.
std::string IncludeTrailingPathDelimiter(const std::string& Path);
// Path made absolute against the current directory, "." and ".." resolved; a trailing
// delimiter stays.
std::string ExpandFileName(const std::string& Path);

// --- Settings files ---------------------------------------------------------------------

// A settings file (registry export, INI file) larger than this is not read.
inline constexpr std::uint64_t MaxSettingsFileBytes = 16u << 20;

// The whole content of the settings file Path. Nothing when Path is not there or is not a
// regular file (a folder, a FIFO, a device), and nothing, with one line on standard error,
// when it is larger than MaxSettingsFileBytes. Raises ESettingsFileError, naming the file and
// the system's reason, when the file is there but cannot be read.
std::optional<std::string> ReadSettingsFile(const std::string& Path);

// --- Registry below HKEY_CURRENT_USER ---------------------------------------------------

// The text value Name of the key KeyPath ("\Software\KUMB\Rivezuruzid\PARAMETERS\"; leading
// and trailing backslashes are optional). Empty when the key or the value does not exist.
// Raises ERegistryError when the value exists but is not of a text type. A text holding a NUL
// byte ends there.
// Elsewhere than on Windows the registry is an export file of the Windows registry editor:
// $KUMB_REGISTRY, else $XDG_CONFIG_HOME/KUMB/registry.reg, else ~/.config/KUMB/registry.reg.
// Each call reads the file afresh; SettingsFiles reads it once.
std::string ReadRegistryText(const std::string& KeyPath, const std::string& Name);
// The registry export file read elsewhere than on Windows ("" when none can be named).
std::string RegistryFilePath();

// A registry export (the text format of the Windows registry editor) parsed in one pass.
class RegistryExport {
public:
    RegistryExport() = default;
    // Bytes: the file's content, UTF-16LE with a byte-order mark, or 8-bit. Any bytes are
    // accepted; what is not an export gives no values.
    explicit RegistryExport(const std::string& Bytes);

    // As ReadRegistryText, from this export.
    std::string ReadText(const std::string& KeyPath, const std::string& Name) const;

private:
    struct TValue {
        bool IsText = false;
        std::string Text;
    };
    // Upper-cased key name ("HKEY_CURRENT_USER\...") -> upper-cased value name -> value.
    std::unordered_map<std::string, std::unordered_map<std::string, TValue>> FKeys;
};

// The registry export file (RegistryFilePath) as it is now; empty when it cannot be read.
RegistryExport ReadRegistryFile();

// --- INI files --------------------------------------------------------------------------

using IniEntries = std::vector<std::pair<std::string, std::string>>;

// An INI file parsed in one pass, read as the Windows profile functions read it: section
// and entry names compare without regard to letter case; blanks and tabs around names and
// values are removed; lines whose first non-blank character is ";" and lines before the
// first section are ignored; a line without "=" is an entry with an empty value; a header
// without "]" opens no section; a line ends at a NUL byte.
class IniFile {
public:
    explicit IniFile(std::string_view Text);

    // The entries (name, value) of the first section named Section, in file order.
    IniEntries Section(const std::string& Name) const;

private:
    std::vector<IniEntries> FSections;
    std::unordered_map<std::string, std::size_t> FFirst;  // upper-cased name -> section
};

// The entries of the first section named Section in the INI file FileName (see IniFile),
// read afresh. A file that ReadSettingsFile does not give, or a missing section, gives no
// entries.
IniEntries ReadIniSection(const std::string& FileName, const std::string& Section);

// --- Settings files of one run ----------------------------------------------------------

// The registry and the INI files as first read in a run: each file is read and parsed at
// most once, at its first question; a file written meanwhile is not read again. On Windows
// the registry itself answers every question. Used from one thread.
class SettingsFiles {
public:
    std::string ReadRegistryText(const std::string& KeyPath, const std::string& Name);
    IniEntries ReadIniSection(const std::string& FileName, const std::string& Section);

    // How often the registry export and INI files were read and parsed.
    int RegistryReads() const { return FRegistryReads; }
    int IniReads() const { return FIniReads; }

private:
    std::optional<RegistryExport> FRegistry;
    std::map<std::string, IniFile> FIniFiles;  // by file name as asked for
    int FRegistryReads = 0;
    int FIniReads = 0;
};

// --- Requests to stop -----------------------------------------------------------------

// From now on a request to stop the process (SIGTERM, SIGINT; on Windows Ctrl+C, Ctrl+Break
// and the console's close) calls OnStop once, on a thread of its own, instead of ending the
// process; a second request ends it at once. Call it on the thread that starts the work, before
// that work starts threads of its own.
void WatchStopRequests(std::function<void()> OnStop);
// Requests to stop end the process again, as they did before.
void StopWatchingStopRequests();

// --- Report files ---------------------------------------------------------------------

// Why Path cannot be opened for appending, in the system's words; "" when it can. A path
// that is there but is not a regular file (a folder, a FIFO, a device) is refused without
// being opened. A missing file that could be created is created and removed again.
std::string AppendFileProblem(const std::string& Path);
// The permissions a report file is created with: it names logins, so it is not for everyone
// (owner and group; owner only in a user's own state folder). Ignored on Windows.
inline constexpr unsigned ReportFileMode = 0640;
inline constexpr unsigned PrivateReportFileMode = 0600;

// Appends Bytes to the regular file Path, creating it with CreateMode (less the umask) when
// missing, and closes it again. "" on success, else the reason; paths that are not regular
// files are refused as above.
std::string AppendToFile(const std::string& Path, const std::string& Bytes, unsigned CreateMode = ReportFileMode);

// Writes Bytes to Path as its whole new content (creating or truncating it) and closes it.
// "" on success, else the reason in the system's words.
std::string WriteWholeFile(const std::string& Path, const std::string& Bytes);

// --- The operator's state folder -------------------------------------------------------

// True when files can be created in Folder ("" is the current directory). On Windows a probe
// file is created and removed, since only that answers for every kind of access list.
bool FolderWritable(const std::string& Folder);
// The folder for an operator's report files when the program's folder is not writable:
// $XDG_STATE_HOME/moks-booster/, else ~/.local/state/moks-booster/; on Windows
// %LOCALAPPDATA%\Moks Booster\. With a trailing delimiter; "" when none can be named.
std::string UserStateFolder();
// The variable-data folder of a program installed as an add-on package: "/var/opt/<package>/"
// for a ProgramFolder below "/opt/<package>/"; "" for any other folder and on Windows.
std::string PackageDataFolder(const std::string& ProgramFolder);
// Creates Folder and its parents as needed; true when it exists afterwards.
bool CreateFolders(const std::string& Folder);

// --- Fixtures for tests -----------------------------------------------------------------
// Each override replaces what the system gives until it is reset (an empty path, or
// ResetCommandLineForTest).

void SetProgramPathForTest(const std::string& Path);
// Text is the whole command line, Arguments the items after the program path.
void SetCommandLineForTest(const std::string& Text, const std::vector<std::string>& Arguments);
void ResetCommandLineForTest();
void SetRegistryFileForTest(const std::string& Path);

} // namespace Platform
