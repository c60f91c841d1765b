// booster-crypt as a process: standard input in, stored form out, exit codes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? "'\\''"s : std::string(1, c);
    return out + "'";
}

struct CryptCase {
    std::string input;
    std::vector<std::string> args;
    int exitCode;
    std::string output;      // standard output, exactly
    std::string errorPhrase; // part of standard error; empty: standard error is empty
};

void PrintTo(const CryptCase& row, std::ostream* out) {
    *out << "input '" << row.input << "', " << row.args.size() << " argument(s)";
}

class BoosterCrypt : public ::testing::TestWithParam<CryptCase> {
protected:
    TempFolder temp;
    const fs::path dir = temp.Path;
};

TEST_P(BoosterCrypt, PrintsTheStoredFormOfOneLine) {
    const auto& row = GetParam();
    std::ofstream(dir / "in", std::ios::binary) << row.input;
    std::string command = quoted(std::string(BOOSTER_BIN_DIR) + "/booster-crypt");
    for (const std::string& arg : row.args)
        command += " " + quoted(arg);
    command += " <" + quoted((dir / "in").string()) + " >" + quoted((dir / "out").string()) +
               " 2>" + quoted((dir / "err").string());

    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    EXPECT_EQ(WEXITSTATUS(status), row.exitCode);
    EXPECT_EQ(readFile(dir / "out"), row.output);
    const std::string errors = readFile(dir / "err");
    if (row.errorPhrase.empty())
        EXPECT_EQ(errors, "");
    else
        EXPECT_NE(errors.find(row.errorPhrase), std::string::npos) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoosterCrypt,
    ::testing::Values(
        CryptCase{"sa\n", {}, 0, "B6-92\n", ""}, CryptCase{"sa\r\n", {}, 0, "B6-92\n", ""},
        CryptCase{"sa", {}, 0, "B6-92\n", ""}, CryptCase{"sa\nsecond line\n", {}, 0, "B6-92\n", ""},
        CryptCase{"\n", {}, 1, "", "keine Eingabe"}, CryptCase{"", {}, 1, "", "keine Eingabe"},
        CryptCase{"\r\n", {}, 1, "", "keine Eingabe"},
        CryptCase{"\xbd\n", {}, 0, "00\n", ""}, CryptCase{"sa\n", {"--key", "k"}, 0, "DF-CD\n", ""},
        CryptCase{"sa\n", {"--key=k"}, 0, "DF-CD\n", ""},
        CryptCase{
            "sa\n", {"--key", "k", "--key", "B05D2E9A4C71F6038ED5A2B9176C0E4F"}, 0, "B6-92\n", ""},
        CryptCase{"sa\n", {"sa"}, 2, "", "Standardeingabe"},
        CryptCase{"sa\n", {"--key"}, 2, "", "--key braucht einen Wert"},
        CryptCase{"sa\n", {"--key", ""}, 2, "", "--key braucht einen nicht leeren Wert"},
        CryptCase{"sa\n", {"--bogus"}, 2, "", "unbekannte Option '--bogus'"},
        CryptCase{"sa\n", {"/Key=k"}, 2, "", "Aufruf: booster-crypt"}),
    [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(BoosterCrypt, HelpGoesToStandardOutput) {
    const std::string command = quoted(std::string(BOOSTER_BIN_DIR) + "/booster-crypt") +
                                " --help </dev/null >" + quoted((dir / "out").string());
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(dir / "out").rfind("Aufruf: booster-crypt [--key SCHLÜSSEL]\n", 0), 0u);
}

} // namespace
