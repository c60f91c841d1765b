// The file writer's targets that cannot take lines: each has a reason, none is opened unless
// it is a regular file, and none can block the program (POSIX paths: FIFOs and devices).
#include "log/uLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <vector>

#include "LogFileTexts.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct TargetCase {
    const char* name;
    const char* reasonPart; // a part of the reason; "" when the target is fine
};

void PrintTo(const TargetCase& row, std::ostream* out) { *out << row.name; }

class ReportTarget : public ::testing::TestWithParam<TargetCase> {
protected:
    // The target of a row, set up in the temporary folder.
    std::string target(const std::string& name) {
        if (name == "missing folder")
            return temp / "nowhere/report.rep";
        if (name == "directory") {
            fs::create_directory(temp.Path / "dir.rep");
            return temp / "dir.rep";
        }
        if (name == "FIFO") {
            const std::string path = temp / "fifo.rep";
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            return path;
        }
        if (name == "device")
            return "/dev/full";
        if (name == "over-long path")
            return temp / (std::string(300, 'x') + ".rep");
        if (name == "existing file")
            return temp.Write("old.rep", "kept\r\n");
        return temp / "new.rep";
    }
    TempFolder temp;
};

TEST_P(ReportTarget, ProblemNamesTheReasonAndTheProbeLeavesNothingBehind) {
    const TargetCase row = GetParam();
    const std::string path = target(row.name);
    std::error_code ignored;
    const bool existed = fs::exists(fs::symlink_status(path, ignored));
    TFileLogWriter writer(path);

    const std::string problem = writer.TargetProblem();
    if (*row.reasonPart == '\0')
        EXPECT_EQ(problem, "");
    else
        EXPECT_NE(problem.find(row.reasonPart), std::string::npos) << problem;
    EXPECT_EQ(fs::exists(fs::symlink_status(path, ignored)), existed) << "the check creates no file";
    if (std::string(row.name) == "existing file") {
        EXPECT_EQ(fs::file_size(path), 6u) << "the check leaves the file as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReportTarget,
    ::testing::Values(TargetCase{"missing folder", "No such file or directory"},
                      TargetCase{"directory", "not a regular file (a directory)"},
                      TargetCase{"FIFO", "not a regular file (a FIFO)"},
                      TargetCase{"device", "not a regular file (a device)"},
                      TargetCase{"over-long path", "File name too long"},
                      TargetCase{"existing file", ""}, TargetCase{"new file", ""}),
    [](const auto& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// A FIFO with a reader would take the line, and one without would block the opening: the
// writer opens neither, and the program goes on.
TEST(ReportTargetWrite, FifoWithAReaderGetsNothing) {
    TempFolder temp;
    const std::string path = temp / "fifo.rep";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    TLog log;
    log.AddWriter(std::make_unique<TFileLogWriter>(path));
    log.SetLevel(llImportant);
    log.Log("never", lkImportant);

    char byte;
    EXPECT_LE(::read(reader, &byte, 1), 0) << "no byte reached the FIFO";
    ::close(reader);
}

TEST(ReportTargetWrite, LinesToADirectoryOrDeviceAreDroppedAndRegularFilesStillWritten) {
    TempFolder temp;
    fs::create_directory(temp.Path / "dir.rep");
    const std::string good = temp / "good.rep";
    TLog log;
    log.AddWriter(std::make_unique<TFileLogWriter>(temp / "dir.rep"));
    log.AddWriter(std::make_unique<TFileLogWriter>("/dev/full"));
    log.AddWriter(std::make_unique<TFileLogWriter>(good));
    log.SetLevel(llImportant);
    log.Log("one", lkImportant);
    log.Log("two", lkImportant);
    EXPECT_TRUE(fs::is_empty(temp.Path / "dir.rep"));
    EXPECT_EQ(LogTexts(good), (std::vector<std::string>{"one", "two"}));
}

} // namespace
