// Program file, title, command line and file-name helpers of the running system.
#include "platform/Platform.h"

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "platform/TextCase.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <stdlib.h>
#include <windows.h>
#endif

namespace Platform {
namespace {

std::optional<std::string> programPathOverride;
std::optional<std::string> commandLineOverride;
std::vector<std::string> argumentsOverride;

#ifdef _WIN32
std::string systemProgramPath() {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return "";
        if (length < buffer.size()) {
            buffer.resize(length);
            return FromSystemText(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string systemCommandLine() {
    const char* text = GetCommandLineA();
    return text ? FromSystemText(text) : "";
}

std::vector<std::string> systemArguments() {
    std::vector<std::string> arguments;
    for (int i = 1; i < __argc; ++i)
        arguments.push_back(FromSystemText(__argv[i] ? __argv[i] : ""));
    return arguments;
}
#else
std::string systemProgramPath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

// All items of the process's argument vector, the program's own name first.
std::vector<std::string> systemArgumentVector() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos)
            end = raw.size();
        items.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::string systemCommandLine() {
    std::string text;
    for (const std::string& item : systemArgumentVector()) {
        if (!text.empty())
            text += ' ';
        text += item;
    }
    return text;
}

std::vector<std::string> systemArguments() {
    std::vector<std::string> items = systemArgumentVector();
    if (!items.empty())
        items.erase(items.begin());
    return items;
}
#endif

} // namespace

std::string ProgramPath() {
    return programPathOverride ? *programPathOverride : systemProgramPath();
}

std::string ProgramFolder() {
    return ExtractFilePath(ProgramPath());
}

std::string ApplicationTitle() {
    std::string name = ExtractFileName(ProgramPath());
    name = name.substr(0, name.find('.'));
    if (name.size() > 1)
        name = name.substr(0, 1) + LowerCase(name.substr(1));
    return name;
}

std::string ExecutableSuffix() {
#ifdef _WIN32
    return ".exe";
#else
    return "";
#endif
}

void AttachParentConsole() {
#ifdef _WIN32
    auto missing = [](DWORD which) {
        HANDLE handle = GetStdHandle(which);
        return handle == nullptr || handle == INVALID_HANDLE_VALUE;
    };
    const bool noOutput = missing(STD_OUTPUT_HANDLE);
    const bool noError = missing(STD_ERROR_HANDLE);
    if ((!noOutput && !noError) || !AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (noOutput)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (noError)
        (void)std::freopen("CONOUT$", "w", stderr);
#endif
}

std::string CommandLine() {
    return commandLineOverride ? *commandLineOverride : systemCommandLine();
}

std::vector<std::string> CommandArguments() {
    return commandLineOverride ? argumentsOverride : systemArguments();
}

bool ArgumentsAreWholeItems() {
    return PathDelimiter() == '/';
}

char PathDelimiter() {
#ifdef _WIN32
    return '\\';
#else
    return '/';
#endif
}

std::string FileNameSeparators() {
#ifdef _WIN32
    return "\\:";
#else
    return "/";
#endif
}

std::string ChangeFileExt(const std::string& Path, const std::string& Extension) {
    std::size_t position = Path.find_last_of(FileNameSeparators() + ".");
    if (position != std::string::npos && Path[position] == '.')
        return Path.substr(0, position) + Extension;
    return Path + Extension;
}

std::string ExtractFilePath(const std::string& Path) {
    std::size_t position = Path.find_last_of(FileNameSeparators());
    return position == std::string::npos ? std::string() : Path.substr(0, position + 1);
}

std::string ExtractFileName(const std::string& Path) {
    std::size_t position = Path.find_last_of(FileNameSeparators());
    return position == std::string::npos ? Path : Path.substr(position + 1);
}

std::string IncludeTrailingPathDelimiter(const std::string& Path) {
    if (!Path.empty() && Path.back() == PathDelimiter())
        return Path;
    return Path + PathDelimiter();
}

std::string ExpandFileName(const std::string& Path) {
    std::error_code error;
    std::filesystem::path base = Path.empty() ? std::filesystem::current_path(error)
                                              : std::filesystem::absolute(Path, error);
    if (error)
        return Path;
    return base.lexically_normal().string();
}

void SetProgramPathForTest(const std::string& Path) {
    if (Path.empty())
        programPathOverride.reset();
    else
        programPathOverride = Path;
}

void SetCommandLineForTest(const std::string& Text, const std::vector<std::string>& Arguments) {
    commandLineOverride = Text;
    argumentsOverride = Arguments;
}

void ResetCommandLineForTest() {
    commandLineOverride.reset();
    argumentsOverride.clear();
}

} // namespace Platform
