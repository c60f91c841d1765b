// The general integer parser shared by the converters and the switch values.
#include "convert/IntegerParser.h"

#include "errors/Exception.h"

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

bool TryParseInteger(const std::string& text, int32_t& value) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }

    bool hex = false;
    if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }

    if (i >= n)
        return false; // no digits at all

    // Accumulate in 64 bits; stop as soon as the value leaves the range allowed.
    const uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    const unsigned base = hex ? 16 : 10;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        int digit =
            hex ? hexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        if (magnitude > limit)
            return false;
    }

    // A hexadecimal value is a 32-bit pattern; a decimal one is already in range.
    const auto bits = static_cast<uint32_t>(magnitude);
    const uint32_t result = negative ? (0u - bits) : bits;
    value = static_cast<int32_t>(result);
    return true;
}

int32_t ParseInteger(const std::string& text) {
    int32_t value = 0;
    if (!TryParseInteger(text, value))
        throw Exception("'" + text + "' is not a valid integer value");
    return value;
}
