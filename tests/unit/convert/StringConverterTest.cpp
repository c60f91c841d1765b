// The hexadecimal converter through the converter frame: results, messages and their order.
#include "convert/uStringConverter.h"
#include "convert/uStringConverterConstant.h"
#include "errors/Exception.h"

#include <gtest/gtest.h>
#include <random>
#include <string>

namespace {

using namespace std::string_literals;

enum class Op { Convert, Deconvert };

struct HexCase {
    Op op;
    std::string separator;
    std::string input;
    std::string output; // expected result, when error is empty
    std::string error;  // expected message of the failure
};

void PrintTo(const HexCase& row, std::ostream* out) {
    *out << (row.op == Op::Convert ? "Convert '" : "Deconvert '") << row.input << "' sep '"
         << row.separator << "'";
}

std::string parserFailure(const std::string& text) {
    return SDeconvertFailed + ("'"s + text + "' is not a valid integer value");
}

class HexConverterCases : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexConverterCases, ResultOrMessage) {
    const auto& row = GetParam();
    THexStringConverter converter;
    converter.Separator = row.separator;
    converter.Input = row.input;
    converter.Output = "stale";
    try {
        if (row.op == Op::Convert)
            converter.Convert();
        else
            converter.Deconvert();
        ASSERT_TRUE(row.error.empty()) << "expected failure: " << row.error;
        EXPECT_EQ(converter.Output, row.output);
        // Convert leaves Input alone; Deconvert consumes it.
        EXPECT_EQ(converter.Input, row.op == Op::Convert ? row.input : "");
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, row.error);
        EXPECT_EQ(e.ClassName(), "Exception");
        EXPECT_EQ(converter.Output, "") << "Output must be empty after a failure";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HexConverterCases,
    ::testing::Values(
        // results
        HexCase{Op::Convert, "-", "abc", "61-62-63", ""},
        HexCase{Op::Convert, "", "abc", "616263", ""}, HexCase{Op::Convert, "-", "a", "61", ""},
        HexCase{Op::Convert, "-", "\0\xff\x0a"s, "00-FF-0A", ""},
        HexCase{Op::Deconvert, "-", "61-62-63", "abc", ""},
        HexCase{Op::Deconvert, "", "616263", "abc", ""},
        HexCase{Op::Deconvert, "-", "00-FF-0A", "\0\xff\x0a"s, ""},
        HexCase{Op::Deconvert, "+", "61+62", "ab", ""},
        HexCase{Op::Deconvert, "--", "61", "a", ""}, // one unit: no separator place to test
        // failures before the loops carry no prefix; the checks come in this order
        HexCase{Op::Convert, "", "", "", SInputEmpty},
        HexCase{Op::Convert, "--", "a", "", SSeparatorTooLong},
        HexCase{Op::Convert, "--", "", "", SInputEmpty},
        HexCase{Op::Deconvert, "-", "", "", SInputEmpty},
        HexCase{Op::Deconvert, "-", "6162-63", "", SNoSeparator},
        HexCase{Op::Deconvert, "-", "6162-6", "", SNoSeparator}, // separator before length
        HexCase{Op::Deconvert, "-", "61+62", "", SNoSeparator},
        HexCase{Op::Deconvert, "--", "61--62", "", SNoSeparator},
        HexCase{Op::Deconvert, "-", "61-6", "", SWrongLength},
        HexCase{Op::Deconvert, "", "616", "", SWrongLength},
        HexCase{Op::Deconvert, "", "-", "", SWrongLength},
        HexCase{Op::Deconvert, "-", "61-6g", "", SNotHex},
        HexCase{Op::Deconvert, "", "6a", "", SNotHex},
        HexCase{Op::Deconvert, "", "--", "", SNotHex},
        HexCase{Op::Deconvert, "", "\0\0"s, "", SNotHex},
        // failures inside the loop carry the prefix and the parser's message
        HexCase{Op::Deconvert, "-", "A---B", "", parserFailure("xA-")},
        HexCase{Op::Deconvert, "-", "6-", "", parserFailure("x6-")},
        HexCase{Op::Deconvert, "-", "41-4-", "", parserFailure("x4-")}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST(HexConverter, PositionAndUnconsumedInputAfterAFailure) {
    THexStringConverter converter;
    converter.Separator = "-";
    converter.Input = "41-42-43";
    converter.Deconvert();
    EXPECT_EQ(converter.Output, "ABC");
    EXPECT_EQ(converter.Position, 4);
    EXPECT_EQ(converter.UnitLength, 2);

    converter.Input = "A---B";
    EXPECT_THROW(converter.Deconvert(), Exception);
    EXPECT_EQ(converter.Input, "-B") << "the failing unit is consumed, the rest stays";
    EXPECT_EQ(converter.Position, 1);

    converter.Separator = "";
    converter.Input = "abc";
    converter.Convert();
    EXPECT_EQ(converter.Position, 3);
    EXPECT_EQ(converter.Input, "abc");
}

TEST(HexConverter, EveryByteRoundTripsWithAndWithoutSeparator) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    for (const std::string separator : {"", "-", ":"}) {
        THexStringConverter converter;
        converter.Separator = separator;
        converter.Input = all;
        converter.Convert();
        EXPECT_EQ(converter.Output.size(), separator.empty() ? 512u : 767u);
        converter.Input = converter.Output;
        converter.Deconvert();
        EXPECT_EQ(converter.Output, all) << "separator '" << separator << "'";
    }
}

// Arbitrary bytes never crash or hang the deconverter: a text either fails with a message
// or is a valid unit text that converts back to itself.
TEST(HexConverter, ArbitraryInputFailsCleanlyOrRoundTrips) {
    std::mt19937 random(20240611);
    const std::string likely = "0123456789ABCDEF-a ";
    for (int round = 0; round < 3000; ++round) {
        std::string text(random() % 12, '\0');
        for (char& c : text)
            c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                  : likely[random() % likely.size()];
        const std::string separator = round % 3 == 0 ? "" : (round % 3 == 1 ? "-" : "--");
        THexStringConverter converter;
        converter.Separator = separator;
        converter.Input = text;
        try {
            converter.Deconvert();
        } catch (const Exception&) {
            EXPECT_TRUE(converter.Output.empty());
            continue;
        }
        THexStringConverter back;
        back.Separator = separator.size() == 1 ? separator : "";
        back.Input = converter.Output;
        back.Convert();
        EXPECT_EQ(back.Output, text) << "separator '" << separator << "'";
    }
}

TEST(HexConverter, MegabyteInputRoundTrips) {
    THexStringConverter converter;
    converter.Separator = "-";
    converter.Input = std::string(1 << 20, 'Z');
    converter.Convert();
    converter.Input = converter.Output;
    converter.Deconvert();
    EXPECT_EQ(converter.Output, std::string(1 << 20, 'Z'));
}

} // namespace
