// Loadable modules through the system's loader, and whether a display is there.
#include "platform/Module.h"

#include "platform/Platform.h"

#include <cstdlib>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace Platform {
namespace {

#ifdef _WIN32
std::string lastSystemError() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    std::string message = length && text ? FromSystemText(std::string(text, length)) : std::string();
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message;
}
#else
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
#endif

} // namespace

bool DisplayAvailable() {
#ifdef _WIN32
    return true;
#else
    return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM");
#endif
}

std::string ModuleSuffix() {
#ifdef _WIN32
    return ".dll";
#else
    return ".so";
#endif
}

TLoadedModule::TLoadedModule(const std::string& Path) {
#ifdef _WIN32
    // Without a folder in the name Windows would search the path; the program gives a full
    // path, and the module's own DLLs are looked up beside it first.
    Handle = LoadLibraryExA(ToSystemText(Path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!Handle)
        ErrorText = lastSystemError();
#else
    Handle = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Handle) {
        const char* text = dlerror();
        ErrorText = text ? text : "cannot load " + Path;
    }
#endif
}

void* TLoadedModule::Entry(const std::string& Name) {
    if (!Handle)
        return nullptr;
#ifdef _WIN32
    void* address = reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(Handle), Name.c_str()));
    if (!address)
        ErrorText = lastSystemError();
#else
    dlerror();
    void* address = dlsym(Handle, Name.c_str());
    if (!address) {
        const char* text = dlerror();
        ErrorText = text ? text : Name + " not found";
    }
#endif
    return address;
}

} // namespace Platform
