// Macro expansion: the fast passes agree with the plain one-search-per-macro form on the
// cases where the first occurrence of a macro is not where the pass found it, and on many
// random values; each macro is asked once per lookup.
#include "switches/MacroExpansion.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

#include "MacroReference.h"

namespace {

using Macros = std::map<std::string, std::string>;

// Gives a lookup that returns the macro's value, or an empty string for an unknown name. When
// asked is given, each call adds one to it. The lambda holds the map by reference, so the map must
// outlive every call.
TMacroLookup lookupIn(const Macros& macros, int* asked = nullptr) {
    return [&macros, asked](const std::string& name) {
        if (asked)
            ++*asked;
        auto found = macros.find(name);
        return found == macros.end() ? std::string() : found->second;
    };
}

struct AgreementCase {
    const char* label;
    const char* value;
    Macros macros;
    const char* expected;
};

// Each case goes through both the reference and the fast pass. The fast result must equal the
// reference, and the reference must equal the case's expected text, so a wrong reference cannot
// pass by agreement alone. For example, %A%%B% with A=%B% and B=b gives bb.
TEST(MacroExpansion, AgreesWithThePlainFormWhereOccurrencesMove) {
    const AgreementCase cases[] = {
        {"value brings a later macro of the same pass", "%A%%B%", {{"A", "%B%"}, {"B", "b"}},
         "bb"},
        {"pair across a replacement and the rest", "%A%C%B%", {{"A", "%"}, {"B", "b"}, {"C", "c"}},
         "%Cb"},
        {"lone percent from a value joins the next macro", "%A%x%B%",
         {{"A", "1%"}, {"B", "2"}, {"x", "X"}}, "1%x2"},
        {"repeated self value", "%A%%A%%A%", {{"A", "%A%"}}, ""},
        {"empty name", "a%%b", {}, ""},
        {"empty name with a value", "a%%b", {{"", "P"}}, "aPb"},
        {"replacement shortens before the rest", "%LONG%%S%", {{"LONG", "%S"}, {"S", "s"}},
         "sS%"},
        {"odd percent count", "%A%%%B%", {{"A", "a"}, {"B", "b"}}, ""},
    };
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string plain = ReferenceExpandMacros(c.value, lookupIn(c.macros));
        EXPECT_EQ(ExpandMacros(c.value, lookupIn(c.macros)), plain);
        EXPECT_EQ(plain, c.expected);
    }
}

// Values built from a few names, percent signs and letters; macro values of the same kind,
// so that macros bring macros, lone signs and pairs that span a replacement.
TEST(MacroExpansion, AgreesWithThePlainFormOnRandomValues) {
    // A fixed seed makes the 5000 rounds the same on every run, so a failure can be repeated.
    std::mt19937 random(20261213);
    const std::string pieces[] = {"%", "%A%", "%B%", "%C%", "A", "B", "x", "%%", "C%", "%A"};
    // Joins between zero and most pieces, each picked from all ten with equal chance.
    auto text = [&](int most) {
        std::string result;
        const int count = std::uniform_int_distribution<int>(0, most)(random);
        for (int i = 0; i < count; ++i)
            result += pieces[std::uniform_int_distribution<std::size_t>(0, 9)(random)];
        return result;
    };
    for (int round = 0; round < 5000; ++round) {
        // Every name, including the empty one, gets a value, so macros.at in the failure message
        // always finds its key.
        const Macros macros{{"A", text(3)}, {"B", text(3)}, {"C", text(2)}, {"", text(1)}};
        const std::string value = text(8);
        const std::string plain = ReferenceExpandMacros(value, lookupIn(macros));
        const std::string fast = ExpandMacros(value, lookupIn(macros));
        ASSERT_EQ(fast, plain) << "value " << value << " A=" << macros.at("A")
                               << " B=" << macros.at("B") << " C=" << macros.at("C")
                               << " ''=" << macros.at("");
    }
}

TEST(MacroExpansion, EachMacroIsAskedOnceAndLongValuesStayLinear) {
    Macros macros;
    std::string value;
    // Each A macro refers to its own B macro, whose value is x, so 4000 references need 8000
    // distinct lookups.
    for (int i = 0; i < 4000; ++i) {
        macros["A" + std::to_string(i)] = "%B" + std::to_string(i) + "%";
        macros["B" + std::to_string(i)] = "x";
        value += "%A" + std::to_string(i) + "%";
    }
    int asked = 0;
    // Two copies of the value are longer than the limit while macros remain, so the result is
    // empty.
    EXPECT_EQ(ExpandMacros(value + value, lookupIn(macros, &asked)).size(), 0u)
        << "longer than the limit with macros: not given";
    asked = 0;
    EXPECT_EQ(ExpandMacros(value, lookupIn(macros, &asked)), std::string(4000, 'x'));
    // 8000 is 4000 A lookups plus 4000 B lookups, so no macro is asked twice.
    EXPECT_EQ(asked, 8000);
}

TEST(MacroExpansion, GrowthBeyondTheLimitEmptiesTheValue) {
    // A becomes two copies of itself each time it is replaced, so the value grows past the limit
    // and is emptied.
    const Macros doubling{{"A", "%A%%A%"}};
    EXPECT_EQ(ExpandMacros("%A%", lookupIn(doubling)), "");
    // A value of exactly the limit with no macro left in it is kept whole.
    const Macros big{{"A", std::string(MaxMacroValueLength, 'y')}};
    EXPECT_EQ(ExpandMacros("%A%", lookupIn(big)), std::string(MaxMacroValueLength, 'y'))
        << "a value without macros left may be longer";
    // B is unknown, so the whole value is emptied even though A alone fits the limit.
    EXPECT_EQ(ExpandMacros("%A%%B%", lookupIn(big)), "") << "B has no value";
}

} // namespace
