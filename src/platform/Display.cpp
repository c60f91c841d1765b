// Whether the window toolkit will find a display: asked by opening it as the toolkit would,
// since a display that is named but unreachable would make the toolkit abort the program.
#include "platform/Module.h"

#include <cstdlib>
#include <string>

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#endif

namespace Platform {

#ifndef _WIN32
namespace {

std::string environment(const char* Name) {
    const char* value = std::getenv(Name);
    return value ? value : "";
}

std::string lowerCase(std::string Text) {
    std::transform(Text.begin(), Text.end(), Text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return Text;
}

// Connects to the X server through libxcb, which Qt's X platform uses too; without libxcb
// Qt cannot show a window on X either. The library stays loaded.
bool xDisplayOpens(const std::string& Display) {
    void* xcb = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!xcb) return false;
    using TConnect = void* (*)(const char*, int*);
    using THasError = int (*)(void*);
    using TDisconnect = void (*)(void*);
    auto connect = reinterpret_cast<TConnect>(dlsym(xcb, "xcb_connect"));
    auto hasError = reinterpret_cast<THasError>(dlsym(xcb, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<TDisconnect>(dlsym(xcb, "xcb_disconnect"));
    if (!connect || !hasError || !disconnect) return false;
    void* connection = connect(Display.c_str(), nullptr);
    if (!connection) return false;
    const bool opened = hasError(connection) == 0;
    disconnect(connection);
    return opened;
}

// A Wayland compositor listens on a socket named by WAYLAND_DISPLAY, relative to
// XDG_RUNTIME_DIR unless it is a full path.
bool waylandSocketOpens(const std::string& Name) {
    const std::string path = !Name.empty() && Name.front() == '/'
                                 ? Name
                                 : environment("XDG_RUNTIME_DIR") + "/" + Name;
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool opened = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return opened;
}

}  // namespace
#endif

bool DisplayAvailable() {
#ifdef _WIN32
    return true;
#else
    // QT_QPA_PLATFORM=name:options; a platform without a display server (offscreen, vnc,
    // eglfs, ...) needs nothing here.
    const std::string platform = lowerCase(environment("QT_QPA_PLATFORM").substr(
        0, environment("QT_QPA_PLATFORM").find(':')));
    const bool wayland = platform.rfind("wayland", 0) == 0;
    if (!platform.empty() && platform != "xcb" && !wayland) return true;
    const std::string waylandDisplay = environment("WAYLAND_DISPLAY");
    if ((wayland || (platform.empty() && environment("XDG_SESSION_TYPE") == "wayland")) &&
        !waylandDisplay.empty() && waylandSocketOpens(waylandDisplay))
        return true;
    if (wayland) return false;
    const std::string display = environment("DISPLAY");
    return !display.empty() && xDisplayOpens(display);
#endif
}

}  // namespace Platform
