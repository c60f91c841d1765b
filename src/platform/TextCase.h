// Byte-text helpers shared by the layers: letter case as the system's 8-bit texts know it
// (ASCII letters only) and trimming at both ends.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

inline std::string LowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

inline std::string UpperCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Equal without regard to letter case.
inline bool SameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// The text without the characters of `chars` at either end.
inline std::string TrimChars(const std::string& text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string::npos)
        return "";
    const std::size_t last = text.find_last_not_of(chars);
    return text.substr(first, last - first + 1);
}

// The text without blanks at either end, as the catalogue's fixed-width names come padded.
inline std::string TrimBlanks(const std::string& text) { return TrimChars(text, " "); }
