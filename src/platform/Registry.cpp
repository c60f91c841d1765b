// The registry below HKEY_CURRENT_USER: the Windows registry itself, elsewhere an export file
// of the Windows registry editor, parsed in one pass.
#include "platform/Platform.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/TextCase.h"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace Platform {
namespace {

std::optional<std::string> registryFileOverride;

std::string stripBackslashes(const std::string& keyPath) {
    std::size_t first = keyPath.find_first_not_of('\\');
    if (first == std::string::npos)
        return "";
    std::size_t last = keyPath.find_last_not_of('\\');
    return keyPath.substr(first, last - first + 1);
}

std::string notTextMessage(const std::string& keyPath, const std::string& name) {
    return "Der Registry-Wert '" + name + "' im Schlüssel '" + keyPath + "' ist kein Text";
}

// The text up to its first NUL byte: what the Windows API gives of a value that holds one.
std::string cutAtNul(std::string text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos)
        text.resize(nul);
    return text;
}

// The full name of the key KeyPath below HKEY_CURRENT_USER, upper-cased.
std::string keyName(const std::string& keyPath) {
    std::string name = "HKEY_CURRENT_USER";
    const std::string subKey = stripBackslashes(keyPath);
    if (!subKey.empty())
        name += "\\" + subKey;
    return UpperCase(std::move(name));
}

std::string trim(std::string_view text) { return TrimChars(std::string(text), " \t\r\n"); }

void appendUtf8(std::string& out, unsigned long code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// UTF-16LE (the byte-order mark already removed) to the program's 8-bit text (UTF-8).
// A lone surrogate becomes U+FFFD; an odd last byte is dropped.
std::string decodeUtf16Le(const std::string& bytes, std::size_t start) {
    std::string out;
    out.reserve(bytes.size() / 2);
    auto unit = [&](std::size_t i) {
        return static_cast<unsigned long>(static_cast<unsigned char>(bytes[i])) |
               (static_cast<unsigned long>(static_cast<unsigned char>(bytes[i + 1])) << 8);
    };
    for (std::size_t i = start; i + 1 < bytes.size(); i += 2) {
        unsigned long code = unit(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 3 < bytes.size()) {
            unsigned long low = unit(i + 2);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (code >= 0xD800 && code <= 0xDFFF)
            code = 0xFFFD;
        appendUtf8(out, code);
    }
    return out;
}

// The export as 8-bit text: UTF-16LE with a byte-order mark decoded, a UTF-8 one dropped.
std::string exportText(const std::string& bytes) {
    if (bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE')
        return decodeUtf16Le(bytes, 2);
    if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return bytes.substr(3);
    return bytes;
}

// Reads a quoted text starting at text[pos] == '"' with the escapes \\ and \"; pos ends
// after the closing quote. False when the quote is not closed.
bool readQuoted(const std::string& text, std::size_t& pos, std::string& value) {
    value.clear();
    for (std::size_t i = pos + 1; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            value += text[++i];
        } else if (c == '"') {
            pos = i + 1;
            return true;
        } else {
            value += c;
        }
    }
    return false;
}

// The logical lines of an export, trimmed: a line ending in "\" (a long binary value) goes on
// in the next line. Each piece is appended once, so joining takes time linear in the text.
std::vector<std::string> logicalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string current;
    bool continued = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = trim(std::string_view(text).substr(start, end - start));
        if (!continued)
            current.clear();
        current += line;
        continued = !line.empty() && line.back() == '\\' && line.front() != '[';
        if (continued)
            current.pop_back();
        else
            lines.push_back(std::move(current));
        start = end + 1;
    }
    if (continued)
        lines.push_back(std::move(current));
    return lines;
}

// The bytes of a value written as "hex(2):41,00,42,00": pairs of hex digits joined by commas.
// Nothing when the list is malformed.
std::optional<std::string> hexBytes(std::string_view list) {
    std::string bytes;
    std::size_t pos = 0;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (pos < list.size()) {
        while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t'))
            ++pos;
        if (pos >= list.size())
            break;
        if (pos + 1 >= list.size())
            return std::nullopt;
        const int high = digit(list[pos]);
        const int low = digit(list[pos + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes += static_cast<char>(high * 16 + low);
        pos += 2;
        while (pos < list.size() && (list[pos] == ' ' || list[pos] == '\t'))
            ++pos;
        if (pos < list.size() && list[pos++] != ',')
            return std::nullopt;
    }
    return bytes;
}

#ifdef _WIN32

std::string readWindowsRegistry(const std::string& keyPath, const std::string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, ToSystemText(stripBackslashes(keyPath)).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return "";
    struct KeyCloser {
        HKEY Key;
        ~KeyCloser() { RegCloseKey(Key); }
    } closer{key};

    const std::string systemName = ToSystemText(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, systemName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return "";
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw ERegistryError(notTextMessage(keyPath, name));
    std::string value(size, '\0');
    if (size > 0 &&
        RegQueryValueExA(key, systemName.c_str(), nullptr, &type, reinterpret_cast<LPBYTE>(value.data()),
                         &size) != ERROR_SUCCESS)
        return "";
    value.resize(std::min<std::size_t>(size, value.size()));
    return FromSystemText(cutAtNul(std::move(value)));
}

#endif

} // namespace

RegistryExport::RegistryExport(const std::string& Bytes) {
    const std::vector<std::string> lines = logicalLines(exportText(Bytes));
    std::size_t index = 0;
    while (index < lines.size() && lines[index].empty())
        ++index;
    if (index == lines.size() ||
        (lines[index] != "Windows Registry Editor Version 5.00" && lines[index] != "REGEDIT4"))
        return;

    // An expandable text (hex(2)) is UTF-16LE in a version 5 export, 8-bit in a REGEDIT4 one.
    const bool wideText = lines[index] != "REGEDIT4";
    // Later lines win, also over a key's earlier block of the same name; "-" deletes a value.
    std::unordered_map<std::string, TValue>* key = nullptr;
    for (++index; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            key = line.back() == ']' && line.size() >= 2
                      ? &FKeys[UpperCase(line.substr(1, line.size() - 2))]
                      : nullptr;
            continue;
        }
        if (!key)
            continue;

        std::string valueName;
        std::size_t pos = 0;
        if (line[0] == '@') {
            pos = 1;
        } else if (line[0] != '"' || !readQuoted(line, pos, valueName)) {
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t'))
            ++pos;
        if (pos >= line.size() || line[pos] != '=')
            continue;
        const std::string data = trim(std::string_view(line).substr(pos + 1));
        valueName = UpperCase(std::move(valueName));
        if (data == "-") {
            key->erase(valueName);
        } else if (!data.empty() && data[0] == '"') {
            std::size_t end = 0;
            std::string text;
            if (readQuoted(data, end, text) && end == data.size())
                (*key)[valueName] = TValue{true, cutAtNul(std::move(text))};
        } else if (data.rfind("hex(2):", 0) == 0) {
            // Read as text, as the Windows API gives it: its %NAME% parts are not expanded.
            const std::optional<std::string> bytes = hexBytes(std::string_view(data).substr(7));
            if (bytes)
                (*key)[valueName] =
                    TValue{true, cutAtNul(wideText ? decodeUtf16Le(*bytes, 0) : *bytes)};
        } else if (!data.empty()) {
            (*key)[valueName] = TValue{false, std::string()};
        }
    }
}

std::string RegistryExport::ReadText(const std::string& KeyPath, const std::string& Name) const {
    const auto key = FKeys.find(keyName(KeyPath));
    if (key == FKeys.end())
        return "";
    const auto value = key->second.find(UpperCase(Name));
    if (value == key->second.end())
        return "";
    if (!value->second.IsText)
        throw ERegistryError(notTextMessage(KeyPath, Name));
    return value->second.Text;
}

std::string RegistryFilePath() {
    if (registryFileOverride)
        return *registryFileOverride;
    const char* named = std::getenv("KUMB_REGISTRY");
    if (named && *named)
        return named;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && *config)
        return std::string(config) + "/KUMB/registry.reg";
    const char* home = std::getenv("HOME");
    if (home && *home)
        return std::string(home) + "/.config/KUMB/registry.reg";
    return "";
}

RegistryExport ReadRegistryFile() {
    return RegistryExport(ReadSettingsFile(RegistryFilePath()).value_or(std::string()));
}

std::string ReadRegistryText(const std::string& KeyPath, const std::string& Name) {
#ifdef _WIN32
    return readWindowsRegistry(KeyPath, Name);
#else
    return ReadRegistryFile().ReadText(KeyPath, Name);
#endif
}

void SetRegistryFileForTest(const std::string& Path) {
    if (Path.empty())
        registryFileOverride.reset();
    else
        registryFileOverride = Path;
}

} // namespace Platform
