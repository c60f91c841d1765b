// The copy's progress on a clock the test turns: the share, the rate, the time left and the pane's
// line, with and without the table's rows known; and the texts of numbers and durations.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "job/CopyProgress.h"

namespace {

using TClock = TCopyProgress::TClock;
const TClock::time_point Start{std::chrono::hours(5)};

TClock::time_point after(double seconds) {
    return Start + std::chrono::duration_cast<TClock::duration>(std::chrono::duration<double>(seconds));
}

struct ProgressCase {
    const char* Name;
    std::optional<long long> Total;
    std::optional<long long> Done;
    double Seconds;
    std::optional<double> Share;
    std::optional<double> Rate;
    std::optional<double> Left;
    std::string Line;
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.Name; }

class CopyProgressCase : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(CopyProgressCase, ShareRateTimeLeftAndLine) {
    const ProgressCase& c = GetParam();
    TCopyProgress progress(c.Total, Start);
    progress.Update(c.Done, after(c.Seconds));

    EXPECT_DOUBLE_EQ(progress.SecondsElapsed(), c.Seconds);
    ASSERT_EQ(progress.Share().has_value(), c.Share.has_value());
    if (c.Share) {
        EXPECT_DOUBLE_EQ(*progress.Share(), *c.Share);
    }
    ASSERT_EQ(progress.RowsPerSecond().has_value(), c.Rate.has_value());
    if (c.Rate) {
        EXPECT_DOUBLE_EQ(*progress.RowsPerSecond(), *c.Rate);
    }
    ASSERT_EQ(progress.SecondsLeft().has_value(), c.Left.has_value());
    if (c.Left) {
        EXPECT_DOUBLE_EQ(*progress.SecondsLeft(), *c.Left);
    }
    EXPECT_EQ(progress.Line(), c.Line);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyProgressCase,
    ::testing::Values(
        ProgressCase{"AQuarterInFiveSeconds", 1000000, 250000, 5, 0.25, 50000, 15,
                     "Kopie: 250.000 von 1.000.000 Zeilen (25 %), 50.000 Zeilen/s, noch etwa 15 s"},
        ProgressCase{"NothingCopiedYetHasNoRate", 1000000, 0, 2, 0.0, std::nullopt, std::nullopt,
                     "Kopie: 0 von 1.000.000 Zeilen (0 %)"},
        ProgressCase{"NoTimeHasPassed", 1000, 10, 0, 0.01, std::nullopt, std::nullopt,
                     "Kopie: 10 von 1.000 Zeilen (1 %)"},
        // The catalogue's count is an estimate and may pass the rows read before the copy.
        ProgressCase{"AnEstimateAboveTheTotal", 1000, 1100, 10, 1.0, 110, 0,
                     "Kopie: 1.100 von 1.000 Zeilen (100 %), 110 Zeilen/s, noch etwa 0 s"},
        ProgressCase{"ALongCopy", 60000000, 1000000, 100, 1.0 / 60, 10000, 5900,
                     "Kopie: 1.000.000 von 60.000.000 Zeilen (1 %), 10.000 Zeilen/s, noch etwa 1 h 38 min"},
        // The rows of the old table unknown: the rows copied and the rate, no share, no end.
        ProgressCase{"TotalUnknown", std::nullopt, 30000, 3, std::nullopt, 10000, std::nullopt,
                     "Kopie: 30.000 Zeilen, 10.000 Zeilen/s"},
        ProgressCase{"AnEmptyTableCountsAsUnknown", 0, 0, 3, std::nullopt, std::nullopt, std::nullopt,
                     "Kopie: 0 Zeilen"},
        // The estimate cannot be read: only the time elapsed.
        ProgressCase{"RowsCopiedUnknown", 1000, std::nullopt, 12, std::nullopt, std::nullopt, std::nullopt,
                     "Kopie läuft seit 12 s"},
        ProgressCase{"NothingKnown", std::nullopt, std::nullopt, 75, std::nullopt, std::nullopt, std::nullopt,
                     "Kopie läuft seit 1 min 15 s"}),
    [](const auto& info) { return std::string(info.param.Name); });

// A count that can no longer be read after it could shows the time elapsed, not the old count.
TEST(CopyProgress, ACountThatFailsLaterShowsTheTimeElapsed) {
    TCopyProgress progress(100, Start);
    progress.Update(40, after(2));
    EXPECT_EQ(progress.Line(), "Kopie: 40 von 100 Zeilen (40 %), 20 Zeilen/s, noch etwa 3 s");
    progress.Update(std::nullopt, after(4));
    EXPECT_FALSE(progress.Share());
    EXPECT_EQ(progress.Line(), "Kopie läuft seit 4 s");
}

// The rate is the average since the copy began, so it follows the clock, not the calls.
TEST(CopyProgress, TheRateIsTheAverageSinceTheStart) {
    TCopyProgress progress(1000, Start);
    progress.Update(100, after(1));
    progress.Update(300, after(2));
    EXPECT_DOUBLE_EQ(*progress.RowsPerSecond(), 150);
    EXPECT_DOUBLE_EQ(*progress.SecondsLeft(), 700.0 / 150);
}

TEST(CopyProgressTexts, NumbersAndDurations) {
    const std::pair<long long, const char*> numbers[] = {
        {0, "0"}, {999, "999"}, {1000, "1.000"}, {1234567, "1.234.567"}, {-45000, "-45.000"}};
    for (const auto& [number, text] : numbers) EXPECT_EQ(GroupedNumber(number), text) << number;

    struct {
        double Seconds;
        bool Tenths;
        const char* Text;
    } const durations[] = {{0, false, "0 s"},        {12.4, false, "12 s"},   {59.6, false, "1 min 00 s"},
                           {185, false, "3 min 05 s"}, {7620, false, "2 h 07 min"}, {2.44, true, "2,4 s"},
                           {0.04, true, "0,0 s"},      {59.97, true, "1 min 00 s"}, {-3, false, "0 s"}};
    for (const auto& d : durations) EXPECT_EQ(DurationText(d.Seconds, d.Tenths), d.Text) << d.Seconds;

    EXPECT_EQ(NormalRunHeldLine(2.44), "Die Tabelle TBLPROTOKOLLSUMMENWT war 2,4 s für die Anwendung "
                                       "gesperrt (von der Kopie bis zur Umschaltung).");
}

}  // namespace
