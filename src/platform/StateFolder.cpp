// Where an operator's own files go when the program's folder is not theirs to write.
#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace Platform {

bool FolderWritable(const std::string& Folder) {
#ifdef _WIN32
    // Access rights on Windows are lists, not bits: the only sure answer is to create a file.
    // A file of this process's own name, removed again when its handle closes.
    std::string probe = Folder.empty() ? std::string(".\\") : Folder;
    if (probe.back() != '\\' && probe.back() != '/') probe += '\\';
    probe += "~moks-booster-" + std::to_string(GetCurrentProcessId()) + ".tmp";
    HANDLE file = CreateFileA(ToSystemText(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
#else
    return ::access(Folder.empty() ? "." : Folder.c_str(), W_OK | X_OK) == 0;
#endif
}

std::string UserStateFolder() {
#ifdef _WIN32
    // The operator's local application data; only an absolute path counts.
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local) return "";
    const std::string folder = FromSystemText(local);
    const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool share = folder.rfind("\\\\", 0) == 0;
    if (!drive && !share) return "";
    const char last = folder.back();
    return folder + (last == '\\' || last == '/' ? "" : "\\") + "Moks Booster\\";
#else
    // XDG base directories: a relative XDG_STATE_HOME is invalid and ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/moks-booster/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/moks-booster/";
    return "";
#endif
}

std::string PackageDataFolder(const std::string& ProgramFolder) {
#ifdef _WIN32
    (void)ProgramFolder;
    return "";
#else
    // An add-on package lives in /opt/<package>/ and keeps its variable data in
    // /var/opt/<package>/, so that nothing it writes lands among its programs.
    const std::string root = "/opt/";
    if (ProgramFolder.rfind(root, 0) != 0) return "";
    const std::string::size_type end = ProgramFolder.find('/', root.size());
    if (end == std::string::npos || end == root.size()) return "";
    const std::string package = ProgramFolder.substr(root.size(), end - root.size());
    if (package == "." || package == "..") return "";
    return "/var/opt/" + package + "/";
#endif
}

bool CreateFolders(const std::string& Folder) {
    std::error_code ignored;
    std::filesystem::create_directories(Folder, ignored);
    return std::filesystem::is_directory(Folder, ignored);
}

}  // namespace Platform
