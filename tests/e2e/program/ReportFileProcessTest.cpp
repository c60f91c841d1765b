// A report file that cannot take lines: the program says so once on standard error, goes on
// as before and ends; the other file still gets its lines.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;

const std::string NoDestination =
    "Ziel (Destination) muss angegeben sein, wenn AutoStart erwünscht ist!";

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct UnwritableCase {
    const char* name;
    const char* reportName; // below the test folder
    const char* reason;     // a part of the reason the program gives
    bool errorFileToo;      // the error file beside it cannot be written either
};

void PrintTo(const UnwritableCase& row, std::ostream* out) { *out << row.name; }

class UnwritableReportFile : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableReportFile, SaidOnceOnStandardErrorAndTheRunEnds) {
    const UnwritableCase row = GetParam();
    TempFolder temp;
    const std::string folder = temp.Path.string();
    const std::string report = folder + "/" + row.reportName;
    const std::string errorFile = fs::path(report).replace_extension(".err").string();
    if (std::string(row.name) == "directory")
        fs::create_directory(report);
    if (std::string(row.name) == "FIFO") {
        ASSERT_EQ(::mkfifo(report.c_str(), 0600), 0);
    }

    // The run that stops at once for lack of Destination: it writes to both files.
    const pid_t pid = e2e::spawn(std::string(BOOSTER_BIN_DIR) + "/rivezuruzid",
                                 {"/AutoStart+", "/[DATA].Server=127.0.0.1,1", "/ReportFile=" + report},
                                 {"KUMB_REGISTRY=" + folder + "/registry.reg", "DISPLAY",
                                  "WAYLAND_DISPLAY"},
                                 nullptr, folder + "/stderr.txt");
    ASSERT_GT(pid, 0);
    const auto code = e2e::waitFor(pid, std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the program did not end";
    EXPECT_EQ(*code, 1);

    // Each file once, then the missing setting that ended the run.
    const std::vector<std::string> said = linesOf(folder + "/stderr.txt");
    std::vector<std::string> expected{"Die Berichtsdatei \"" + report + "\" kann nicht fortgeschrieben werden: "};
    if (row.errorFileToo)
        expected.push_back("Die Fehlerdatei \"" + errorFile + "\" kann nicht fortgeschrieben werden: ");
    ASSERT_EQ(said.size(), expected.size() + 1) << ::testing::PrintToString(said);
    EXPECT_EQ(said.back(), NoDestination);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(said[i].rfind(expected[i], 0), 0u) << said[i];
        EXPECT_NE(said[i].find(row.reason), std::string::npos) << said[i];
    }
    if (!row.errorFileToo) {
        EXPECT_EQ(LogTexts(errorFile), std::vector<std::string>{NoDestination});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnwritableReportFile,
    ::testing::Values(
        UnwritableCase{"missing_folder", "nowhere/run.rep", "No such file or directory", true},
        UnwritableCase{"directory", "dir.rep", "not a regular file (a directory)", false},
        UnwritableCase{"FIFO", "fifo.rep", "not a regular file (a FIFO)", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WritableReportFile, OnlyTheMissingSettingIsSaidOnStandardError) {
    TempFolder temp;
    const std::string folder = temp.Path.string();
    const pid_t pid = e2e::spawn(std::string(BOOSTER_BIN_DIR) + "/rivezuruzid",
                                 {"/AutoStart+", "/[DATA].Server=127.0.0.1,1",
                                  "/ReportFile=" + folder + "/run.rep"},
                                 {"KUMB_REGISTRY=" + folder + "/registry.reg"}, nullptr,
                                 folder + "/stderr.txt");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(e2e::waitFor(pid, std::chrono::seconds(60)), 1);
    EXPECT_EQ(linesOf(folder + "/stderr.txt"), std::vector<std::string>{NoDestination});
    EXPECT_EQ(LogTexts(folder + "/run.err"), std::vector<std::string>{NoDestination});
}

}  // namespace
