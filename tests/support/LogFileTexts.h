// Reads a report or error file back for tests: each line must carry the log's time stamp and
// CR LF; the texts after the stamp are returned in file order.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> LogTexts(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::vector<std::string> texts;
    static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: (.*)\r$)");
    std::string raw;
    while (std::getline(content, raw)) {
        std::smatch match;
        EXPECT_TRUE(std::regex_match(raw, match, line)) << "not a log line: " << raw;
        texts.push_back(match.size() > 1 ? match[1].str() : raw);
    }
    return texts;
}
