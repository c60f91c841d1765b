// INI sections read by the rules of the Windows profile functions.
#include "platform/Platform.h"

#include <cctype>
#include <fstream>

#include "platform/TextCase.h"

namespace Platform {
namespace {

std::string trimBlanks(const std::string& text) { return TrimChars(text, " \t"); }

} // namespace

IniEntries ReadIniSection(const std::string& FileName, const std::string& Section) {
    IniEntries entries;
    std::ifstream in(FileName, std::ios::binary);
    if (!in)
        return entries;

    const std::string wanted = trimBlanks(Section);
    bool firstLine = true;
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        if (firstLine && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        firstLine = false;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string text = trimBlanks(line);
        if (text.empty() || text[0] == ';')
            continue;
        if (text[0] == '[') {
            // Only the first section of the name counts. A header without "]" opens no
            // section: the lines after it belong to none until the next header.
            if (inSection)
                break;
            std::size_t close = text.find(']');
            inSection = close != std::string::npos &&
                        SameText(trimBlanks(text.substr(1, close - 1)), wanted);
            continue;
        }
        if (!inSection)
            continue;
        std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            entries.emplace_back(text, "");
        else
            entries.emplace_back(trimBlanks(text.substr(0, equals)),
                                 trimBlanks(text.substr(equals + 1)));
    }
    return entries;
}

} // namespace Platform
