// The stand-in's INSERT ... SELECT of a large table goes in slices: another session's NOLOCK
// count sees it grow while it runs, the statement still counts every row once, and an ATTENTION
// between two slices leaves nothing of it.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "EngineSessions.h"

using namespace testserver;

namespace {

const std::string kCopy = "moks.dbo.copyt";
const std::string kCopyStatement = "insert into " + kCopy + " select * from " + kTable + " with (tablockx, holdlock)";

class SlicedCopyTest : public EngineSessionsTest {
protected:
    // moks holds 20 rows; the copy goes in 4 slices of 5, its --slow second spread between them.
    void SetUp() override {
        EngineOptions options;
        options.copySliceRows = 5;
        options.faults.add("--slow", "insert into moks.dbo.copyt=1");
        startEngine(options);
        ASSERT_EQ(run(session(), "create table " + kCopy + " (SUMMEID int, NAEHRWERTCD varchar(10), WERT float)"),
                  (Events{"done"}));
    }
    // The rows of the copy as a reader that waits for no lock sees them.
    std::string copied(Session& reader) {
        const Events counted = run(reader, "select count(*) from " + kCopy + " with (nolock)");
        return counted.size() > 1 ? counted[1] : "none";
    }
};

TEST_F(SlicedCopyTest, AnotherSessionSeesTheCopyGrowAndTheCopyCountsEachRowOnce) {
    Session& copier = session();
    Session& reader = session();
    auto copy = runBeside(copier, kCopyStatement);
    std::set<std::string> seen;
    while (!finished(copy, std::chrono::milliseconds(20))) seen.insert(copied(reader));
    EXPECT_EQ(copy.get(), (Events{"done 20"}));
    // Between the first slice and the last, a count of neither 0 nor 20.
    EXPECT_TRUE(seen.count("row 5") || seen.count("row 10") || seen.count("row 15")) << ::testing::PrintToString(seen);
    EXPECT_EQ(copied(reader), "row 20");
}

TEST_F(SlicedCopyTest, AnAttentionBetweenTwoSlicesLeavesNothing) {
    Session& copier = session();
    Session& reader = session();
    auto copy = runBeside(copier, kCopyStatement);
    while (copied(reader) == "row 0" && !finished(copy, std::chrono::milliseconds(10))) {
    }
    engine_->attention(copier);
    copy.wait();
    EXPECT_EQ(copied(reader), "row 0");
    // The engine and the copy's tables are free again.
    EXPECT_EQ(run(session(), "insert into " + kCopy + " values (1, 'A', 1.5)"), (Events{"done 1"}));
}

}  // namespace
