// Reads a report or error file back for tests: each line must carry the log's time stamp
// ("yyyy-mm-dd hh:nn:ss: ") and end in CR LF; the texts after the stamp come in file order.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

inline bool HasLogStamp(std::string_view line) {
    static constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd: ";
    if (line.size() < shape.size())
        return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(line[i])) != 0;
        if (shape[i] == 'd' ? !digit : line[i] != shape[i])
            return false;
    }
    return true;
}

// The texts of log lines held in `content`.
inline std::vector<std::string> LogTextsOf(const std::string& content) {
    std::istringstream lines(content);
    std::vector<std::string> texts;
    std::string raw;
    while (std::getline(lines, raw)) {
        const bool crlf = !raw.empty() && raw.back() == '\r';
        EXPECT_TRUE(crlf && HasLogStamp(raw)) << "not a log line: " << raw;
        if (crlf)
            raw.pop_back();
        texts.push_back(HasLogStamp(raw) ? raw.substr(21) : raw);
    }
    return texts;
}

// The texts of the log lines in `file`.
inline std::vector<std::string> LogTexts(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return LogTextsOf(content.str());
}
