// The general integer parser: decimal and hexadecimal texts to 32-bit integers.
#pragma once

#include <cstdint>
#include <string>

// Reads a whole text as a 32-bit integer. Leading blanks are skipped, then an optional sign
// ("+" or "-"), then either decimal digits or a hexadecimal prefix ("$", "x", "X", "0x", "0X")
// followed by hexadecimal digits of either case. Nothing may follow the digits.
// A decimal value must lie in the 32-bit signed range; a hexadecimal one may use all 32 bits
// ("xFFFFFFFF" is -1), as a bit pattern is usually written that way.
// Fails with Exception "'<text>' is not a valid integer value".
int32_t ParseInteger(const std::string& text);

// The same rules without an exception: false when the text is not a valid integer.
bool TryParseInteger(const std::string& text, int32_t& value);
