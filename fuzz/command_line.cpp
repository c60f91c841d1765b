// The command line cut into items and the switch parsing over it. Whatever else the line
// holds, a switch that the operator wrote first as /Name=Value is found with Value trimmed,
// and every answer is trimmed, part of the line, and (where "/" cuts items) free of "/".
#include "switches/uProgramSwitch.h"

#include <fuzzer/FuzzedDataProvider.h>

#include "FuzzSupport.h"
#include "platform/TextCase.h"

namespace {

std::string trimControls(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && static_cast<unsigned char>(text[first]) <= ' ')
        ++first;
    while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ')
        --last;
    return text.substr(first, last - first);
}

std::string askOnce(TCommandParameter& source, const std::string& name, const std::string& section) {
    source.Name = name;
    source.Section = section;
    std::string value = source.GetValue();
    FUZZ_CHECK(source.Name == UpperCase(name) && source.Section == UpperCase(section),
               "GetValue leaves Name and Section upper-cased");
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const bool wholeArguments = input.ConsumeBool();
    std::string name;
    for (char c : input.ConsumeRandomLengthString(12))
        if (std::isalnum(static_cast<unsigned char>(c)))
            name += c;
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])))
        name = "Switch" + name;
    std::string value;
    for (char c : input.ConsumeRandomLengthString(40))
        if (c != '/' && c != ']' && c != '\0' && c != '\n')
            value += c;
    const std::string section = input.ConsumeBool() ? "" : input.ConsumeRandomLengthString(10);
    const std::string rest = input.ConsumeRemainingBytesAsString();

    TCommandParameter source;
    source.WholeArguments = wholeArguments;
    source.CommandLine = "rivezuruzid " + rest;
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find('\n', start);
        if (end == std::string::npos)
            end = rest.size();
        source.Arguments.push_back(rest.substr(start, end - start));
        start = end + 1;
    }

    // Any question: a trimmed answer that the line holds.
    const std::string answer = askOnce(source, name, section.empty() ? "PARAMETERS" : section);
    FUZZ_CHECK(answer == trimControls(answer), "an answer is trimmed: " + Printable(answer));
    FUZZ_CHECK(answer == "+" || rest.find(answer) != std::string::npos,
               "an answer is part of the command line: " + Printable(answer));
    if (!wholeArguments)
        FUZZ_CHECK(answer.find('/') == std::string::npos, "items are cut at /");
    FUZZ_CHECK(askOnce(source, name, section.empty() ? "PARAMETERS" : section) == answer,
               "the same question gives the same answer");

    // The operator's own switch, written first, wins whatever follows.
    const std::string item = "/" + name + "=" + value;
    // Where "/" cuts items, the rest must begin an item of its own.
    source.CommandLine = "rivezuruzid " + item + " /" + rest;
    source.Arguments.insert(source.Arguments.begin(), item);
    std::string asked = name;
    for (std::size_t i = 0; i < asked.size(); i += 2)
        asked[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(asked[i])));
    const std::string found = askOnce(source, asked, "parameters");
    FUZZ_CHECK(found == trimControls(value),
               "/" + Printable(name) + "=" + Printable(value) + " gives " + Printable(found));
    return 0;
}
