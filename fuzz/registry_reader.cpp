// The registry export reader. Only ERegistryError may escape it, and an export read as
// UTF-16 with a byte-order mark answers every question as the same export in 8 bits does.
#include "platform/Platform.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "FuzzSupport.h"

namespace {

const ScratchFile narrow("registry-8bit.reg");
const ScratchFile wide("registry-utf16.reg");

struct Answer {
    bool failed = false;
    std::string text;
    bool operator==(const Answer&) const = default;
};

Answer ask(const std::string& file, const std::string& key, const std::string& name) {
    Platform::SetRegistryFileForTest(file);
    Answer answer;
    try {
        answer.text = Platform::ReadRegistryText(key, name);
    } catch (const ERegistryError&) {
        answer.failed = true;
    }
    return answer;
}

bool ascii(const std::string& text) {
    for (unsigned char c : text)
        if (c == 0 || c >= 0x80)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string name = input.ConsumeRandomLengthString(16);
    std::string key = input.ConsumeRandomLengthString(40);
    const std::string text = input.ConsumeRemainingBytesAsString();

    // Questions: the one given, and each key of the export with each quoted name in it.
    std::vector<std::pair<std::string, std::string>> questions{{key, name}};
    const std::string root = "[HKEY_CURRENT_USER";
    for (std::size_t at = text.find(root); at != std::string::npos && questions.size() < 8;
         at = text.find(root, at + 1)) {
        const std::size_t close = text.find(']', at);
        if (close == std::string::npos)
            break;
        key = text.substr(at + root.size(), close - at - root.size());
        const std::size_t quote = text.find('"', close);
        const std::size_t end = quote == std::string::npos ? quote : text.find('"', quote + 1);
        questions.emplace_back(key, end == std::string::npos ? name
                                                             : text.substr(quote + 1, end - quote - 1));
    }

    std::vector<Answer> answers;
    for (const auto& [k, n] : questions)
        answers.push_back(ask(narrow.Write(text), k, n));

    if (ascii(text) && text.compare(0, 3, "\xEF\xBB\xBF") != 0) {
        std::string utf16 = "\xFF\xFE";
        for (char c : text) {
            utf16 += c;
            utf16 += '\0';
        }
        wide.Write(utf16);
        for (std::size_t i = 0; i < questions.size(); ++i)
            FUZZ_CHECK(ask(wide.path, questions[i].first, questions[i].second) == answers[i],
                       "UTF-16 and 8-bit exports agree on " + Printable(questions[i].first) +
                           " / " + Printable(questions[i].second));
    }
    Platform::SetRegistryFileForTest("");
    return 0;
}
