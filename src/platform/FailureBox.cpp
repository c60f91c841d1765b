// The start-up failure box: a program started by a double-click has no console to read.
#include "platform/Module.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "platform/Platform.h"

namespace Platform {

#ifdef _WIN32
namespace {
std::wstring wide(const std::string& Utf8) {
    if (Utf8.empty()) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring result(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), static_cast<int>(Utf8.size()), result.data(), length);
    return result;
}
}  // namespace

void ShowStartFailure(const std::string& Text) {
    MessageBoxW(nullptr, wide(Text).c_str(), wide(ApplicationTitle()).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TASKMODAL);
}
#else
// Here the program's standard error is the operator's terminal or the desktop's log.
void ShowStartFailure(const std::string&) {}
#endif

}  // namespace Platform
