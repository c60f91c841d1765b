// The room a run needs in moks's folder, reckoned from the size of TBLPROTOKOLLSUMMENWT.
#include <gtest/gtest.h>

#include "job/SpaceNeed.h"

namespace {

struct SpaceCase {
    const char* Name;
    long long TableKilobytes;
    long long Copy, NonclusteredIndex, ClusteredBuild, Log, DataFile, LogFile;
};

void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.Name; }

class SpaceNeedTable : public ::testing::TestWithParam<SpaceCase> {};

TEST_P(SpaceNeedTable, CountsTheCopyBothIndexBuildsAndTheLogOfOneTransaction) {
    const SpaceCase& c = GetParam();
    const TSpaceNeed need = RunSpaceNeed(c.TableKilobytes);
    EXPECT_EQ(need.Copy, c.Copy);
    EXPECT_EQ(need.NonclusteredIndex, c.NonclusteredIndex);
    EXPECT_EQ(need.ClusteredBuild, c.ClusteredBuild);
    EXPECT_EQ(need.Log, c.Log);
    EXPECT_EQ(need.DataFile, c.DataFile);
    EXPECT_EQ(need.LogFile, c.LogFile);
    EXPECT_EQ(need.Total(), c.DataFile + c.LogFile);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, SpaceNeedTable,
    ::testing::Values(
        // moks_1's files as CREATE DATABASE makes them hold a small table.
        SpaceCase{"Empty", 0, 0, 0, 0, 0, 100, 10},
        // Part of a megabyte counts as a whole one.
        SpaceCase{"OnePage", 8, 1, 1, 2, 2, 100, 10},
        SpaceCase{"JustFitsTheFirstFiles", 25 * 1024, 25, 25, 50, 50, 100, 50},
        // Every structure stays until the commit: four times the table in the data file, the
        // copy's log twice.
        SpaceCase{"Large", 1000 * 1024, 1000, 1000, 2000, 2000, 4000, 2000},
        SpaceCase{"NoAnswer", -1, 0, 0, 0, 0, 100, 10}));

TEST(SpaceNeed, NamesEveryPartOfTheFigure) {
    EXPECT_EQ(RunSpaceNeed(1000 * 1024).Words(),
              "die Datendatei von moks_1 4000 MB (Kopie 1000 MB, nichtgruppierter Index 1000 MB, Aufbau des "
              "gruppierten Index 2000 MB, mindestens 100 MB), ihr Protokoll 2000 MB (Protokoll der einen "
              "Transaktion 2000 MB, mindestens 10 MB)");
}

}  // namespace
