// The private freetds.conf, written for the logins that check the server's certificate.
#include "data/FreeTdsConf.h"

#include "data/DataDriver.h"
#include "platform/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

std::mutex holdLock;
int holders = 0;
std::string heldPath;  // the file the holders share, under holdLock

[[noreturn]] void cannotWrite(const std::string& path, int error)
{
    throw EDatabaseError("Cannot write the private freetds.conf " + path + ": " + std::strerror(error));
}

// Written whole before FreeTDS may read it; created 0600, since it names the server and the
// trust anchor of this operator's logins.
void writePrivate(const std::string& path, const std::string& text)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        cannotWrite(path, errno);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(path.c_str());
            cannotWrite(path, error);
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        cannotWrite(path, error);
    }
}

} // namespace
#endif

std::string TFreeTdsConfHold::Path()
{
#ifdef _WIN32
    return "";
#else
    const std::string folder = Platform::UserStateFolder();
    if (folder.empty())
        return "";
    return folder + "freetds-" + std::to_string(::getpid()) + ".conf";
#endif
}

TFreeTdsConfHold::TFreeTdsConfHold(const std::string& section)
{
#ifdef _WIN32
    (void)section;
    throw EDatabaseError("A private freetds.conf is not used on Windows");
#else
    std::lock_guard<std::mutex> lock(holdLock);
    if (holders == 0) {
        const std::string path = Path();
        if (path.empty())
            throw EDatabaseError("No folder for the private freetds.conf (neither XDG_STATE_HOME nor HOME)");
        const std::string folder = Platform::UserStateFolder();
        if (!Platform::CreateFolders(folder))
            cannotWrite(path, errno ? errno : ENOENT);
        writePrivate(path, section);
        heldPath = path;
        // Set before the driver first reads it, and always to this process's one path.
        ::setenv("FREETDSCONF", path.c_str(), 1);
    }
    ++holders;
#endif
}

TFreeTdsConfHold::~TFreeTdsConfHold()
{
#ifndef _WIN32
    std::lock_guard<std::mutex> lock(holdLock);
    if (--holders == 0)
        ::unlink(heldPath.c_str());
#endif
}
