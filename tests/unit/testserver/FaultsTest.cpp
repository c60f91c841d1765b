// The fault switches of the stand-in: how their values are read and which texts they hit.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "Faults.h"

using namespace testserver;

namespace {

struct FailCase {
    const char* value;
    const char* statement;  // a statement the rule must hit
    int number;
    const char* message;
};

// TEXT may hold '=' and ':'; the split is at the first '=' that a number and ':' follow.
const FailCase kFailCases[] = {
    {"FAILME=50001:Simulated.", "select 1 where 'failme' = 'failme'", 50001, "Simulated."},
    {"a=b=547:Conflict: the key", "update t set a=b", 547, "Conflict: the key"},
    {"x=y:z=-2:Minus", "select 'X=Y:Z'", -2, "Minus"},
    {"copy=1205:", "insert into copy=1", 1205, ""},
};

TEST(FaultsTest, AFailValueSplitsWhereANumberAndAColonFollow) {
    for (const FailCase& c : kFailCases) {
        Faults faults;
        faults.add("--fail", c.value);
        const auto failure = faults.failureOf(c.statement);
        ASSERT_TRUE(failure.has_value()) << c.value;
        EXPECT_EQ(failure->number, c.number) << c.value;
        EXPECT_EQ(failure->message, c.message) << c.value;
    }
}

TEST(FaultsTest, AValueWithoutTheSwitchsFormIsRefusedWithTheProblem) {
    const struct {
        const char* option;
        const char* value;
        const char* problem;
    } cases[] = {
        {"--fail", "FAILME", "--fail needs TEXT=NUMBER:MESSAGE, got 'FAILME'"},
        {"--fail", "=50001:x", "--fail needs TEXT=NUMBER:MESSAGE, got '=50001:x'"},
        {"--fail", "t=50001", "--fail needs TEXT=NUMBER:MESSAGE, got 't=50001'"},
        {"--fail", "t=-:x", "--fail needs TEXT=NUMBER:MESSAGE, got 't=-:x'"},
        {"--slow", "report", "--slow needs TEXT=SECONDS, got 'report'"},
        {"--slow", "=2", "--slow needs TEXT=SECONDS, got '=2'"},
        {"--slow", "report=", "--slow needs TEXT=SECONDS, got 'report='"},
        {"--slow", "report=-1", "--slow needs TEXT=SECONDS, got 'report=-1'"},
        {"--slow", "report=86401", "--slow needs TEXT=SECONDS, got 'report=86401'"},
        {"--slow", "report=2s", "--slow needs TEXT=SECONDS, got 'report=2s'"},
        {"--slow", "report=nan", "--slow needs TEXT=SECONDS, got 'report=nan'"},
    };
    for (const auto& c : cases) {
        Faults faults;
        try {
            faults.add(c.option, c.value);
            ADD_FAILURE() << c.option << " " << c.value << " was taken";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.problem);
        }
    }
}

TEST(FaultsTest, TheSwitchesAreKnownByName) {
    for (const char* option : {"--fail", "--slow", "--drop"}) EXPECT_TRUE(Faults::isOption(option)) << option;
    for (const char* option : {"--mute-login", "--failx", "fail", ""}) EXPECT_FALSE(Faults::isOption(option)) << option;
}

TEST(FaultsTest, TextsMatchInAnyLetterCaseAndTheFirstRuleDecides) {
    Faults faults;
    faults.add("--slow", "Report=1.5");
    faults.add("--slow", "x=y=0.25");
    faults.add("--slow", "REPORT=9");
    faults.fail("Copy", 50002, "second");
    faults.add("--fail", "COPY=50001:first");
    faults.add("--drop", "Shutdown");

    EXPECT_DOUBLE_EQ(faults.delayOf("select * from monthly_REPORT"), 1.5);
    EXPECT_DOUBLE_EQ(faults.delayOf("select 'X=Y'"), 0.25);
    EXPECT_DOUBLE_EQ(faults.delayOf("select 1"), 0.0);

    const auto failure = faults.failureOf("insert into t select * from copy_source");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->number, 50002);
    EXPECT_EQ(failure->message, "second");
    EXPECT_FALSE(faults.failureOf("select 1").has_value());

    EXPECT_TRUE(faults.drops("use master; SHUTDOWN WITH NOWAIT"));
    EXPECT_FALSE(faults.drops("select 'shut down'"));
}

TEST(FaultsTest, NoSwitchNoFault) {
    const Faults faults;
    EXPECT_FALSE(faults.failureOf("select 1").has_value());
    EXPECT_DOUBLE_EQ(faults.delayOf("select 1"), 0.0);
    EXPECT_FALSE(faults.drops("select 1"));
}

}  // namespace
