// Where an operator's own files go when the program's folder is not theirs to write.
#include "platform/Platform.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace Platform {

bool FolderWritable(const std::string& Folder) {
#ifdef _WIN32
    // A Windows program keeps its files in its own folder, as it always did.
    (void)Folder;
    return true;
#else
    return ::access(Folder.empty() ? "." : Folder.c_str(), W_OK | X_OK) == 0;
#endif
}

std::string UserStateFolder() {
#ifdef _WIN32
    return "";
#else
    // XDG base directories: a relative XDG_STATE_HOME is invalid and ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::string(state) + "/moks-booster/";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/state/moks-booster/";
    return "";
#endif
}

bool CreateFolders(const std::string& Folder) {
    std::error_code ignored;
    std::filesystem::create_directories(Folder, ignored);
    return std::filesystem::is_directory(Folder, ignored);
}

}  // namespace Platform
