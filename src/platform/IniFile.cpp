// INI files read by the rules of the Windows profile functions, each parsed in one pass.
#include "platform/Platform.h"

#include "platform/TextCase.h"

namespace Platform {
namespace {

std::string trimBlanks(std::string_view text) { return TrimChars(std::string(text), " \t"); }

// A value wrapped in a matching pair of double or single quotes loses them, as the Windows
// profile functions read it: Password="a b" is a b.
std::string unquoted(std::string value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

} // namespace

IniFile::IniFile(std::string_view Text) {
    if (Text.substr(0, 3) == "\xEF\xBB\xBF")
        Text.remove_prefix(3);
    // Lines before the first header, and after a header without "]", belong to no section.
    std::optional<std::size_t> current;
    std::size_t start = 0;
    while (start < Text.size()) {
        std::size_t end = Text.find('\n', start);
        if (end == std::string_view::npos)
            end = Text.size();
        std::string_view line = Text.substr(start, end - start);
        start = end + 1;
        // A line ends at a NUL byte, as the C strings of the profile functions do.
        line = line.substr(0, line.find('\0'));
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const std::string text = trimBlanks(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            current.reset();
            const std::size_t close = text.find(']');
            if (close == std::string::npos)
                continue;
            current = FSections.size();
            FSections.emplace_back();
            // Only the first section of a name counts.
            FFirst.try_emplace(UpperCase(trimBlanks(std::string_view(text).substr(1, close - 1))),
                               *current);
            continue;
        }
        if (!current)
            continue;
        IniEntries& entries = FSections[*current];
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            entries.emplace_back(text, "");
        else
            entries.emplace_back(trimBlanks(std::string_view(text).substr(0, equals)),
                                  unquoted(trimBlanks(std::string_view(text).substr(equals + 1))));
    }
}

IniEntries IniFile::Section(const std::string& Name) const {
    const auto found = FFirst.find(UpperCase(trimBlanks(Name)));
    return found == FFirst.end() ? IniEntries() : FSections[found->second];
}

IniEntries ReadIniSection(const std::string& FileName, const std::string& Section) {
    const std::optional<std::string> text = ReadSettingsFile(FileName);
    return text ? IniFile(SettingsFileText(*text)).Section(Section) : IniEntries();
}

} // namespace Platform
