// %NAME% macros in switch values: expansion in passes, in time linear in the value's length.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// A value that still holds macros may be at most this long, before and during expansion;
// longer, it counts as not given. This bounds the work of values that multiply themselves.
inline constexpr std::size_t MaxMacroValueLength = 32 * 1024;
// Macros left after this many passes empty the value (macros that name each other).
inline constexpr int MaxMacroPasses = 10;

// The value of macro Name ("" when it has none). Called at most once per name and lookup.
using TMacroLookup = std::function<std::string(const std::string& Name)>;

// Value with its macros expanded. A macro is the text between a "%" and the next "%". Each
// pass takes the macros of the value as it was at the pass's start, left to right, and
// replaces the first occurrence of "%" + name + "%" in the value as it is by then; macros
// brought in by a macro's value are expanded in the next pass. A macro without a value,
// macros left after MaxMacroPasses passes, or a value with macros that grows beyond
// MaxMacroValueLength give "". A lone "%" stays.
std::string ExpandMacros(std::string Value, const TMacroLookup& Lookup);
