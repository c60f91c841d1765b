// The shared integer parser: accepted forms, range limits and rejected texts.
#include "convert/IntegerParser.h"
#include "errors/Exception.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct Accepted {
    std::string text;
    int32_t value;
};

void PrintTo(const Accepted& row, std::ostream* out) {
    *out << "'" << row.text << "'";
}

std::string rowName(const ::testing::TestParamInfo<Accepted>& info) {
    return "row" + std::to_string(info.index);
}

class ParseIntegerAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(ParseIntegerAccepts, GivesTheValue) {
    const auto& row = GetParam();
    EXPECT_EQ(ParseInteger(row.text), row.value) << row.text;
    int32_t value = 12345;
    EXPECT_TRUE(TryParseInteger(row.text, value));
    EXPECT_EQ(value, row.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseIntegerAccepts,
    ::testing::Values(Accepted{"0", 0}, Accepted{"42", 42}, Accepted{"+42", 42},
                      Accepted{"-42", -42}, Accepted{"-0", 0}, Accepted{"007", 7},
                      Accepted{"  17", 17}, Accepted{"2147483647", 2147483647},
                      Accepted{"-2147483648", INT32_MIN}, Accepted{"xFF", 255},
                      Accepted{"XfF", 255}, Accepted{"$10", 16}, Accepted{"0x1a", 26},
                      Accepted{"0X1A", 26}, Accepted{"-x10", -16}, Accepted{"x00", 0},
                      Accepted{"x7FFFFFFF", 2147483647}, Accepted{"xFFFFFFFF", -1},
                      Accepted{"x80000000", INT32_MIN}, Accepted{"x000000000001", 1}),
    rowName);

class ParseIntegerRejects : public ::testing::TestWithParam<std::string> {};

TEST_P(ParseIntegerRejects, WithTheParserMessage) {
    const std::string& text = GetParam();
    try {
        ParseInteger(text);
        FAIL() << "accepted '" << text << "'";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
        EXPECT_EQ(e.ClassName(), "Exception");
    }
    int32_t value = 99;
    EXPECT_FALSE(TryParseInteger(text, value));
    EXPECT_EQ(value, 99) << "a failed parse must leave the value alone";
}

INSTANTIATE_TEST_SUITE_P(Table, ParseIntegerRejects,
                         ::testing::Values("", " ", "+", "-", "x", "$", "0x", "-x", "12a", "17 ",
                                           "1 2", "--1", "+-1", "x-1", "xA-", "xG1", "1.5", "1e3",
                                           "2147483648", "-2147483649", "99999999999999999999",
                                           "x100000000", "xFFFFFFFFF", "\t5", std::string("1\0", 2),
                                           std::string("\xff\x80", 2), "0x0x1", "$x1"),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

} // namespace
