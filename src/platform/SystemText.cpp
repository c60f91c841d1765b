// The program's texts are UTF-8 throughout; on Windows the files, the command line and the
// narrow system calls speak the ANSI code page, as the program always did there.
#include "platform/Platform.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace Platform {

#ifdef _WIN32
namespace {

std::wstring toWide(const std::string& text, UINT codePage) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(codePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string fromWide(const std::wstring& wide, UINT codePage) {
    if (wide.empty())
        return {};
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(codePage, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

} // namespace

std::string ToSystemText(const std::string& Utf8) {
    return fromWide(toWide(Utf8, CP_UTF8), CP_ACP);
}

std::string FromSystemText(const std::string& Text) {
    return fromWide(toWide(Text, CP_ACP), CP_UTF8);
}

bool FitsSystemText(const std::string& Utf8) {
    // A UTF-8 system code page takes every character (and refuses the default-char question).
    if (GetACP() == CP_UTF8 || Utf8.empty())
        return true;
    const std::wstring wide = toWide(Utf8, CP_UTF8);
    BOOL usedDefault = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                        nullptr, 0, nullptr, &usedDefault);
    return usedDefault == FALSE;
}

#else

std::string ToSystemText(const std::string& Utf8) { return Utf8; }
std::string FromSystemText(const std::string& Text) { return Text; }
bool FitsSystemText(const std::string&) { return true; }

#endif

std::string SettingsFileText(const std::string& Bytes) {
    if (Bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return Bytes.substr(3);
    return FromSystemText(Bytes);
}

} // namespace Platform
