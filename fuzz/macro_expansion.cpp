// Macro expansion: whatever the value and the macros, the fast passes give what the plain
// form (one search through the whole value per macro) gives, and ask each macro once.
#include "switches/MacroExpansion.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>

#include "FuzzSupport.h"
#include "MacroReference.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    std::map<std::string, std::string> macros;
    const int count = input.ConsumeIntegralInRange(0, 8);
    for (int i = 0; i < count; ++i) {
        std::string name = input.ConsumeRandomLengthString(4);
        macros[name] = input.ConsumeRandomLengthString(24);
    }
    const std::string value = input.ConsumeRemainingBytesAsString();

    std::map<std::string, int> asked;
    auto lookup = [&](const std::string& name) {
        ++asked[name];
        auto found = macros.find(name);
        return found == macros.end() ? std::string() : found->second;
    };
    const std::string fast = ExpandMacros(value, lookup);
    for (const auto& [name, times] : asked)
        FUZZ_CHECK(times == 1, "macro " + Printable(name) + " asked once");
    const std::string plain = ReferenceExpandMacros(value, lookup);
    FUZZ_CHECK(fast == plain, "fast " + Printable(fast) + " but plain " + Printable(plain));
    return 0;
}
