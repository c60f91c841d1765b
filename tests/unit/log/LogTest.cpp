// The log: level filtering, line format, sticky names, writer ownership and the file writer.
#include "log/uLog.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "TempFolder.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test gets its own fresh folder, removed afterwards.
class LogFolder : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (dir / name).string(); }
    TempFolder temp;
    const fs::path dir = temp.Path;
};

// A writer that records what reaches it and tells when it is destroyed.
struct RecordingWriter : TLogWriter {
    explicit RecordingWriter(bool* destroyed = nullptr) : TLogWriter("memory"), gone(destroyed) {}
    ~RecordingWriter() override {
        if (gone)
            *gone = true;
    }
    bool ClearTarget() override { return true; }
    void Write(int32_t Number, const std::string&, const std::string& Message, TLogKind Kind,
               const std::string& User, const std::string& Machine) override {
        if (Accepts(Kind))
            lines.push_back(std::to_string(Number) + "|" + Message + "|" + User + "|" + Machine);
    }
    bool* gone;
    std::vector<std::string> lines;
};


// --- levels and kinds -------------------------------------------------------------------

struct LevelCase {
    TLogLevel level;
    TLogKind kind;
    bool written;
};

void PrintTo(const LevelCase& row, std::ostream* out) {
    *out << "level " << int(row.level) << ", kind " << int(row.kind);
}

class LogLevels : public LogFolder, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LogLevels, WriterWritesOnlyTheKindsItsLevelAdmits) {
    const auto row = GetParam();
    TLog log;
    auto* writer = new TFileLogWriter(file("report.rep"));
    log.AddWriter(writer, true);
    log.SetLevel(row.level);
    EXPECT_EQ(writer->Accepts(row.kind), row.written);
    log.Log("m", row.kind);
    log.Log("m", row.kind);
    EXPECT_EQ(log.Count, 2) << "every message is counted, written or not";
    EXPECT_EQ(fs::exists(file("report.rep")), row.written);
    if (row.written) {
        EXPECT_EQ(LogTexts(file("report.rep")), (std::vector<std::string>{"m", "m"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogLevels,
    ::testing::Values(LevelCase{0, 0, true}, LevelCase{0, 1, false}, LevelCase{0, 2, true},
                      LevelCase{0, 3, false}, LevelCase{1, 0, true}, LevelCase{1, 1, true},
                      LevelCase{1, 2, true}, LevelCase{1, 3, false}, LevelCase{2, 0, false},
                      LevelCase{2, 1, false}, LevelCase{2, 2, true}, LevelCase{2, 3, false},
                      LevelCase{3, 0, false}, LevelCase{3, 1, false}, LevelCase{3, 2, false},
                      LevelCase{4, 2, false}, LevelCase{255, 0, false}, LevelCase{255, 2, false}),
    [](const auto& info) {
        return "level" + std::to_string(info.param.level) + "_kind" +
               std::to_string(info.param.kind);
    });

TEST(Log, NewLogAndNewWriterAreOffButCount) {
    TLog log;
    EXPECT_EQ(log.Level, llOff);
    RecordingWriter writer;
    EXPECT_EQ(writer.Level, llOff);
    EXPECT_TRUE(writer.Decorated);
    EXPECT_FALSE(writer.Owned);
    log.AddWriter(&writer, false);
    for (TLogKind kind : {lkInfo, lkTrace, lkImportant})
        log.Log("x", kind);
    EXPECT_TRUE(writer.lines.empty());
    EXPECT_EQ(log.Count, 3);
}

TEST(Log, AddWriterGivesTheLogsLevelAndSetLevelReachesEveryWriter) {
    TLog log;
    log.SetLevel(llTrace);
    RecordingWriter first;
    first.Level = llImportant; // replaced on adding
    EXPECT_EQ(log.AddWriter(&first, false), 0);
    EXPECT_EQ(first.Level, llTrace);
    log.Log("trace", lkTrace);
    EXPECT_EQ(first.lines, std::vector<std::string>{"1|trace||"});

    RecordingWriter second;
    EXPECT_EQ(log.AddWriter(&second, false), 1);
    log.SetLevel(llNormal);
    EXPECT_EQ(first.Level, llNormal);
    EXPECT_EQ(second.Level, llNormal);
    EXPECT_EQ(log.Writers(), (std::vector<TLogWriter*>{&first, &second}));
}

TEST(Log, ReAddingAWriterChangesNothing) {
    TLog log;
    log.SetLevel(llImportant);
    RecordingWriter a, b;
    log.AddWriter(&a, false);
    log.AddWriter(&b, false);
    b.Level = llTrace;
    EXPECT_EQ(log.AddWriter(&b, true), 1);
    EXPECT_FALSE(b.Owned) << "a re-add must not take ownership";
    EXPECT_EQ(b.Level, llTrace) << "a re-add must not reset the level";
    EXPECT_EQ(log.Writers().size(), 2u);
    log.Log("once", lkImportant);
    EXPECT_EQ(b.lines.size(), 1u) << "a re-added writer must not receive a message twice";
}

TEST(Log, StickyUserAndMachineAndMessageNumbers) {
    TLog log;
    log.SetLevel(llImportant);
    RecordingWriter writer;
    log.AddWriter(&writer, false);
    log.Log("a", lkImportant);
    log.Log("b", lkImportant, "anna", "");
    log.Log("c", lkImportant, "", "pc1");
    log.Log("d", lkImportant, "", "");
    log.Log("e", lkImportant, "bert", "pc2");
    log.Log("f", lkTrace, "carl", ""); // not written, but its user sticks
    log.Log("g", lkImportant);
    EXPECT_EQ(writer.lines,
              (std::vector<std::string>{"1|a||", "2|b|anna|", "3|c|anna|pc1", "4|d|anna|pc1",
                                        "5|e|bert|pc2", "7|g|carl|pc2"}));
    EXPECT_EQ(log.User, "carl");
    EXPECT_EQ(log.Machine, "pc2");
}

// --- ownership --------------------------------------------------------------------------

TEST(Log, DestroyingTheLogDestroysOwnedWritersOnly) {
    bool ownedGone = false, unownedGone = false, uniqueGone = false;
    auto unowned = std::make_unique<RecordingWriter>(&unownedGone);
    {
        TLog log;
        log.AddWriter(new RecordingWriter(&ownedGone), true);
        log.AddWriter(unowned.get(), false);
        log.AddWriter(std::make_unique<RecordingWriter>(&uniqueGone));
        EXPECT_TRUE(log.Writers()[0]->Owned);
        EXPECT_FALSE(unowned->Owned);
        EXPECT_TRUE(log.Writers()[2]->Owned);
    }
    EXPECT_TRUE(ownedGone);
    EXPECT_TRUE(uniqueGone);
    EXPECT_FALSE(unownedGone);
}

TEST(Log, RemoveWriterDestroysOwnedAndDetachesUnowned) {
    bool ownedGone = false, unownedGone = false;
    RecordingWriter unowned(&unownedGone);
    auto* owned = new RecordingWriter(&ownedGone);
    TLog log;
    log.SetLevel(llImportant);
    log.AddWriter(owned, true);
    log.AddWriter(&unowned, false);

    log.RemoveWriter(&unowned);
    EXPECT_FALSE(unownedGone);
    log.Log("after", lkImportant);
    EXPECT_TRUE(unowned.lines.empty()) << "a removed writer receives nothing";

    log.RemoveWriter(owned);
    EXPECT_TRUE(ownedGone);
    EXPECT_TRUE(log.Writers().empty());

    // A writer owned by another log is not destroyed through this one.
    bool otherGone = false;
    TLog other;
    auto* foreign = new RecordingWriter(&otherGone);
    other.AddWriter(foreign, true);
    log.RemoveWriter(foreign);
    EXPECT_FALSE(otherGone);
    EXPECT_EQ(other.Writers().size(), 1u);
}

TEST(Log, UniqueAddOfAWriterAlreadyHeldNeverFreesItTwice) {
    bool gone = false;
    {
        TLog log;
        auto* writer = new RecordingWriter(&gone);
        log.AddWriter(writer, false);
        EXPECT_EQ(log.AddWriter(std::unique_ptr<TLogWriter>(writer)), 0);
        EXPECT_FALSE(gone);
        EXPECT_EQ(log.AddWriter(std::unique_ptr<TLogWriter>(writer)), 0);
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone); // destroyed exactly once (ASan reports a second delete)
}

TEST(Log, RemoveAllEmptiesTheList) {
    bool gone = false;
    RecordingWriter kept;
    TLog log;
    log.AddWriter(new RecordingWriter(&gone), true);
    log.AddWriter(&kept, false);
    log.RemoveAll();
    EXPECT_TRUE(log.Writers().empty());
    EXPECT_TRUE(gone);
}

// --- line format and the file writer ----------------------------------------------------

// On Windows the files are written in the ANSI code page (Windows-1252 here); what is not
// UTF-8 becomes "?" there.
#ifdef _WIN32
constexpr bool InSystemCodePage = true;
#else
constexpr bool InSystemCodePage = false;
#endif

struct FormatCase {
    std::string method, message, user, machine;
    std::string tail; // what follows "<stamp>: "
};

void PrintTo(const FormatCase& row, std::ostream* out) {
    *out << "message '" << row.message << "'";
}

class LogLineFormat : public LogFolder, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(LogLineFormat, StampMessageThenMethodUserMachine) {
    const auto& row = GetParam();
    TLog log;
    log.AddWriter(std::make_unique<TFileLogWriter>(file("f.rep")));
    log.SetLevel(llImportant);
    const std::string before = LogTimeStamp(std::chrono::system_clock::now());
    log.LogMethod(row.method, row.message, lkImportant, row.user, row.machine);
    const std::string after = LogTimeStamp(std::chrono::system_clock::now());

    const std::string text = readFile(file("f.rep"));
    ASSERT_GE(text.size(), 21u);
    const std::string lineStamp = text.substr(0, 19);
    EXPECT_TRUE(HasLogStamp(text)) << text;
    EXPECT_LE(before, lineStamp);
    EXPECT_LE(lineStamp, after);
    EXPECT_EQ(text.substr(19), ": " + row.tail + "\r\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LogLineFormat,
                         ::testing::Values(FormatCase{"", "a", "", "", "a"},
                                           FormatCase{"Open", "msg", "", "", "msg (Method: Open)"},
                                           FormatCase{"", "msg", "sa", "", "msg (User: sa)"},
                                           FormatCase{"", "msg", "", "box", "msg (Machine: box)"},
                                           FormatCase{"M", "msg", "U", "H",
                                                      "msg (Method: M) (User: U) (Machine: H)"},
                                           FormatCase{"", "two\r\nlines", "", "", "two\r\nlines"},
                                           FormatCase{"", std::string("bytes\0\xff\x80", 8), "", "",
                                                      std::string(InSystemCodePage ? "bytes\0??" : "bytes\0\xff\x80", 8)},
                                           FormatCase{"", "J\xC3\xBCrgen", "", "",
                                                      InSystemCodePage ? "J\xFCrgen" : "J\xC3\xBCrgen"},
                                           FormatCase{"", "", "", "", ""}),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

TEST_F(LogFolder, EnterAndExitMethodAtTraceLevel) {
    TLog log;
    log.AddWriter(std::make_unique<TFileLogWriter>(file("t.rep")));
    log.SetLevel(llTrace);
    log.EnterMethod("Connect");
    log.ExitMethod("Connect");
    EXPECT_EQ(LogTexts(file("t.rep")),
              (std::vector<std::string>{"Enter method (Method: Connect)",
                                        "Exit method (Method: Connect)"}));
}

TEST_F(LogFolder, UndecoratedLineIsTheMessageAlone) {
    TFileLogWriter writer(file("u.rep"));
    writer.Level = llImportant;
    writer.Decorated = false;
    writer.Write(1, "M", "plain", lkImportant, "U", "H");
    EXPECT_EQ(readFile(file("u.rep")), "plain\r\n");
}

TEST_F(LogFolder, FileIsCreatedWhenMissingAndAppendedOtherwise) {
    { std::ofstream(file("old.rep"), std::ios::binary) << "kept\r\n"; }
    TLog log;
    log.AddWriter(std::make_unique<TFileLogWriter>(file("old.rep")));
    log.AddWriter(std::make_unique<TFileLogWriter>(file("new.rep")));
    log.SetLevel(llImportant);
    log.Log("one", lkImportant);
    log.Log("two", lkImportant);
    const std::vector<std::string> two{"one", "two"};
    const std::string oldText = readFile(file("old.rep"));
    ASSERT_EQ(oldText.substr(0, 6), "kept\r\n");
    EXPECT_EQ(LogTextsOf(oldText.substr(6)), two) << oldText;
    EXPECT_EQ(LogTexts(file("new.rep")), two);
}

TEST_F(LogFolder, MissingFolderLosesTheLineSilentlyAndTheNextOneIsTried) {
    const std::string target = file("later/report.rep");
    TLog log;
    RecordingWriter after;
    log.AddWriter(std::make_unique<TFileLogWriter>(target));
    log.AddWriter(&after, false);
    log.SetLevel(llImportant);
    EXPECT_NO_THROW(log.Log("lost", lkImportant));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(after.lines.size(), 1u) << "the next writer still gets the message";

    fs::create_directory(dir / "later");
    log.Log("found", lkImportant);
    EXPECT_EQ(LogTexts(target), std::vector<std::string>{"found"});
}

TEST_F(LogFolder, ClearTargetDeletesTheFile) {
    TFileLogWriter writer(file("c.rep"));
    EXPECT_FALSE(writer.ClearTarget());
    std::ofstream(file("c.rep")) << "x";
    EXPECT_TRUE(writer.ClearTarget());
    EXPECT_FALSE(fs::exists(file("c.rep")));
    writer.SetTarget(file("d.rep"));
    EXPECT_EQ(writer.Target, file("d.rep"));
}

// --- time stamp and global log ----------------------------------------------------------

TEST(LogTimeStamp, FormatsWithFixedWidths) {
    struct Row {
        int year, month, day, hour, minute, second;
        const char* text;
    };
    for (const Row& r : {Row{2024, 1, 2, 3, 4, 5, "2024-01-02 03:04:05"},
                         Row{1999, 12, 31, 23, 59, 59, "1999-12-31 23:59:59"},
                         Row{2000, 2, 29, 0, 0, 0, "2000-02-29 00:00:00"}}) {
        std::tm t{};
        t.tm_year = r.year - 1900;
        t.tm_mon = r.month - 1;
        t.tm_mday = r.day;
        t.tm_hour = r.hour;
        t.tm_min = r.minute;
        t.tm_sec = r.second;
        EXPECT_EQ(LogTimeStamp(t), r.text);
    }
}

TEST(GlobalLogModule, CreatedOffWithoutWritersAndDestroyedAtFinalize) {
    LogModuleFinalize();
    EXPECT_EQ(GlobalLog, nullptr);
    LogModuleInitialize();
    ASSERT_NE(GlobalLog, nullptr);
    TLog* first = GlobalLog.get();
    LogModuleInitialize();
    EXPECT_EQ(GlobalLog.get(), first) << "a second start keeps the log";
    EXPECT_EQ(GlobalLog->Level, llOff);
    EXPECT_TRUE(GlobalLog->Writers().empty());
    bool gone = false;
    GlobalLog->AddWriter(new RecordingWriter(&gone), true);
    GlobalLog->Log("trace", lkTrace);
    EXPECT_EQ(GlobalLog->Count, 1);
    LogModuleFinalize();
    EXPECT_EQ(GlobalLog, nullptr);
    EXPECT_TRUE(gone);
}

} // namespace
