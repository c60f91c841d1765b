// Appending to report files: only regular files are opened, and every failure has a reason.
#include "platform/Platform.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {
namespace {

#ifdef _WIN32

std::string systemReason(DWORD code) {
    return FromSystemText(std::system_category().message(static_cast<int>(code)));
}

// Device names (\\.\pipe\..., CON, NUL) and folders are no files to append to. Opening a
// device can block or have effects of its own, so such a path is refused before any open.
std::string refusedKind(const std::string& path) {
    if (path.rfind("\\\\.\\", 0) == 0 || path.rfind("//./", 0) == 0)
        return "not a regular file (a device)";
    DWORD attributes = GetFileAttributesA(ToSystemText(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return "not a regular file (a directory)";
    return "";
}

// Opens Path for appending, shared with nobody; the reason in Reason when that fails.
HANDLE openForAppend(const std::string& path, DWORD disposition, std::string& reason) {
    reason = refusedKind(path);
    if (!reason.empty())
        return INVALID_HANDLE_VALUE;
    HANDLE file = CreateFileA(ToSystemText(path).c_str(), FILE_APPEND_DATA, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = systemReason(GetLastError());
        return file;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        reason = "not a regular file (a device)";
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

#else

std::string systemReason(int code) {
    return std::generic_category().message(code);
}

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "not a regular file (a directory)";
    if (S_ISFIFO(mode))
        return "not a regular file (a FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "not a regular file (a device)";
    if (S_ISSOCK(mode))
        return "not a regular file (a socket)";
    return "not a regular file";
}

// Opens Path for appending with the extra open flags Flags. A path that is there but not a
// regular file is refused before any open: opening a FIFO blocks until a reader comes, and
// opening a device can have effects of its own. O_NONBLOCK and the check after opening close
// the gap when the path is replaced in between.
int openForAppend(const std::string& path, int flags, std::string& reason, mode_t createMode = ReportFileMode) {
    reason.clear();
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
        reason = kindOf(status.st_mode);
        return -1;
    }
    int file;
    do
        file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags,
                      createMode);
    while (file < 0 && errno == EINTR);
    if (file < 0) {
        reason = systemReason(errno);
        return -1;
    }
    if (::fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        reason = kindOf(status.st_mode);
        ::close(file);
        return -1;
    }
    return file;
}

#endif

} // namespace

#ifdef _WIN32

std::string AppendFileProblem(const std::string& Path) {
    std::string reason;
    // A missing file is created and removed again, so the probe leaves no empty file behind.
    HANDLE file = openForAppend(Path, CREATE_NEW, reason);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        DeleteFileA(ToSystemText(Path).c_str());
        return "";
    }
    if (reason != systemReason(ERROR_FILE_EXISTS))
        return reason;
    file = openForAppend(Path, OPEN_EXISTING, reason);
    if (file == INVALID_HANDLE_VALUE)
        return reason;
    CloseHandle(file);
    return "";
}

std::string AppendToFile(const std::string& Path, const std::string& Bytes, unsigned) {
    std::string reason;
    HANDLE file = openForAppend(Path, OPEN_ALWAYS, reason);
    if (file == INVALID_HANDLE_VALUE)
        return reason;
    std::size_t done = 0;
    while (done < Bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - done, 1u << 30));
        if (!WriteFile(file, Bytes.data() + done, chunk, &written, nullptr)) {
            reason = systemReason(GetLastError());
            break;
        }
        done += written;
    }
    CloseHandle(file);
    return reason;
}

#else

std::string AppendFileProblem(const std::string& Path) {
    std::string reason;
    // A missing file is created and removed again, so the probe leaves no empty file behind;
    // O_EXCL makes sure that the file removed is the one the probe created.
    int file = openForAppend(Path, O_CREAT | O_EXCL, reason);
    if (file >= 0) {
        ::close(file);
        ::unlink(Path.c_str());
        return "";
    }
    if (reason != systemReason(EEXIST))
        return reason;
    file = openForAppend(Path, 0, reason);
    if (file < 0)
        return reason;
    ::close(file);
    return "";
}

std::string AppendToFile(const std::string& Path, const std::string& Bytes, unsigned CreateMode) {
    std::string reason;
    int file = openForAppend(Path, O_CREAT, reason, static_cast<mode_t>(CreateMode));
    if (file < 0)
        return reason;
    std::size_t done = 0;
    while (done < Bytes.size()) {
        ssize_t written = ::write(file, Bytes.data() + done, Bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            reason = systemReason(written < 0 ? errno : EIO);
            break;
        }
        done += static_cast<std::size_t>(written);
    }
    if (::close(file) != 0 && reason.empty())
        reason = systemReason(errno);
    return reason;
}

#endif

} // namespace Platform
