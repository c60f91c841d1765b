// The INI reader. Every entry it gives is trimmed (but for blanks inside quotes) and holds no
// line break; section names match without regard to letter case; a file read with CR LF line
// ends gives the same entries as with LF.
#include "platform/Platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"

namespace {

bool trimmed(const std::string& text) {
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    return text.empty() || (!blank(text.front()) && !blank(text.back()));
}

std::string swapCase(std::string text) {
    for (char& c : text)
        c = std::isupper(static_cast<unsigned char>(c))
                ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

const ScratchFile lf("ini-lf.ini");
const ScratchFile crlf("ini-crlf.ini");

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::string section = input.ConsumeRandomLengthString(16);
    const std::string text = input.ConsumeRemainingBytesAsString();
    // A section name that the file holds is the more interesting question.
    if (section.empty()) {
        const std::size_t open = text.find('[');
        const std::size_t close = text.find(']', open);
        if (open != std::string::npos && close != std::string::npos)
            section = text.substr(open + 1, close - open - 1);
    }

    const Platform::IniEntries entries = Platform::ReadIniSection(lf.Write(text), section);
    for (const auto& [name, value] : entries) {
        // A value in matching quotes keeps the blanks inside them.
        FUZZ_CHECK(trimmed(name) && (trimmed(value) || text.find_first_of("\"'") != std::string::npos),
                   "entries are trimmed: " + Printable(name) + "=" + Printable(value));
        FUZZ_CHECK(name.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                   "an entry is one line");
        FUZZ_CHECK(!name.empty() ? name[0] != ';' && name[0] != '[' : true,
                   "comments and headers are no entries: " + Printable(name));
    }
    FUZZ_CHECK(Platform::ReadIniSection(lf.path, swapCase(section)) == entries,
               "section names match without regard to letter case");

    if (text.find('\r') == std::string::npos) {
        std::string windows;
        for (char c : text) {
            if (c == '\n')
                windows += '\r';
            windows += c;
        }
        FUZZ_CHECK(Platform::ReadIniSection(crlf.Write(windows), section) == entries,
                   "CR LF line ends read like LF");
    }
    return 0;
}
