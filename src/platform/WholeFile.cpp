// Writing a file whole (the script of a run), with the system's reason when that fails.
#include "platform/Platform.h"

#include <algorithm>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cerrno>
#include <fstream>
#endif

namespace Platform {

#ifdef _WIN32

std::string WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    auto reason = [](DWORD code) {
        return FromSystemText(std::system_category().message(static_cast<int>(code)));
    };
    HANDLE file = CreateFileA(ToSystemText(Path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return reason(GetLastError());
    std::size_t done = 0;
    while (done < Bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(Bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!WriteFile(file, Bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            const DWORD code = GetLastError();
            CloseHandle(file);
            return reason(code);
        }
        done += written;
    }
    if (!CloseHandle(file)) return reason(GetLastError());
    return "";
}

#else

std::string WriteWholeFile(const std::string& Path, const std::string& Bytes) {
    errno = 0;
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    if (!file) return errno ? std::generic_category().message(errno) : "cannot be opened";
    file << Bytes;
    file.close();
    if (!file) return errno ? std::generic_category().message(errno) : "cannot be written";
    return "";
}

#endif

}  // namespace Platform
