// Reading a settings file whole: only a regular file, and only up to a size bound.
#include "platform/Platform.h"

#include <cerrno>
#include <iostream>
#include <system_error>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Platform {
namespace {

[[noreturn]] void refuseUnreadable(const std::string& path, int code) {
    throw ESettingsFileError("Die Einstellungsdatei " + path + " ist vorhanden, kann aber nicht gelesen werden: " +
                             FromSystemText(std::generic_category().message(code)));
}

void sayTooLarge(const std::string& path) {
    std::cerr << "settings file skipped, larger than " << (MaxSettingsFileBytes >> 20)
              << " MiB: " << path << std::endl;
}

#ifndef _WIN32

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() {
        if (Fd >= 0)
            ::close(Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    const int Fd;
};

#endif

} // namespace

std::optional<std::string> ReadSettingsFile(const std::string& Path) {
    if (Path.empty())
        return std::nullopt;
    std::string bytes;
#ifdef _WIN32
    std::error_code failed;
    const std::filesystem::path file(std::u8string(Path.begin(), Path.end()));
    if (!std::filesystem::is_regular_file(file, failed) || failed)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        refuseUnreadable(Path, errno != 0 ? errno : EACCES);
    char chunk[64 * 1024];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > MaxSettingsFileBytes) {
            sayTooLarge(Path);
            return std::nullopt;
        }
    }
    if (in.bad())
        refuseUnreadable(Path, EIO);
#else
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; the type is checked on the
    // opened file itself, so that nothing can be swapped in between.
    FileDescriptor file(::open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.Fd < 0) {
        // Not there (or a socket or device without a driver, which is no file either).
        if (errno == ENOENT || errno == ENOTDIR || errno == ENXIO || errno == ENODEV)
            return std::nullopt;
        refuseUnreadable(Path, errno);
    }
    struct stat status {};
    if (::fstat(file.Fd, &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    if (static_cast<std::uint64_t>(status.st_size) > MaxSettingsFileBytes) {
        sayTooLarge(Path);
        return std::nullopt;
    }
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(file.Fd, chunk, sizeof chunk);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            refuseUnreadable(Path, errno);
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
        // The file may grow while it is read.
        if (bytes.size() > MaxSettingsFileBytes) {
            sayTooLarge(Path);
            return std::nullopt;
        }
    }
#endif
    return bytes;
}

} // namespace Platform
