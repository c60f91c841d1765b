// How much room a run's one transaction takes in moks_1. SQL Server releases an old index
// structure only when the transaction that built the new one commits ("Disk space requirements
// for index DDL operations"), and the run's copy, its two index builds and the switch-over are one
// transaction, so every structure it builds stays beside the ones before it:
//
// - the copy: the rows of TBLPROTOKOLLSUMMENWT in a heap with a nonclustered primary key, about
//   the table's own size (T);
// - the nonclustered index on (NAEHRWERTCD, SUMMEID) INCLUDE (WERT), FILLFACTOR 100: it holds
//   every column, about T again;
// - the clustered index on SUMMEID, built after it: its new structure (T) beside the heap, and the
//   nonclustered indexes rebuilt on the new clustered key beside their old selves (about T), as
//   in the "Index Disk Space Example"; without SORT_IN_TEMPDB the sort runs in that new structure's
//   space, so it adds nothing but the "index create memory" the example counts in megabytes;
// - the log: moks_1 is under RECOVERY SIMPLE, where CREATE INDEX is minimally logged but the
//   INSERT ... SELECT of the copy is logged row by row, and no log is truncated before the
//   transaction ends ("Transaction log disk space for index operations"). The copy's log is
//   reckoned at twice the table: its rows, and the room the server keeps back to undo them.
//
// These are estimates in the documentation's manner, rounded up to whole MB, not measurements;
// moks_1's files start at 100 MB and 10 MB, which a small table does not outgrow.
#include "job/SpaceNeed.h"

#include <algorithm>

namespace {

constexpr long long DataFileStartMB = 100;  // SIZE of moks_1's data file in CREATE DATABASE
constexpr long long LogFileStartMB = 10;    // SIZE of its log file

}  // namespace

TSpaceNeed RunSpaceNeed(long long TableKilobytes) {
    const long long table = (std::max(TableKilobytes, 0LL) + 1023) / 1024;
    TSpaceNeed need;
    need.Copy = table;
    need.NonclusteredIndex = table;
    need.ClusteredBuild = 2 * table;
    need.Log = 2 * table;
    need.DataFile = std::max(DataFileStartMB, need.Copy + need.NonclusteredIndex + need.ClusteredBuild);
    need.LogFile = std::max(LogFileStartMB, need.Log);
    return need;
}

std::string TSpaceNeed::Words() const {
    const auto mb = [](long long n) { return std::to_string(n) + " MB"; };
    return "die Datendatei von moks_1 " + mb(DataFile) + " (Kopie " + mb(Copy) + ", nichtgruppierter Index " +
           mb(NonclusteredIndex) + ", Aufbau des gruppierten Index " + mb(ClusteredBuild) + ", mindestens " +
           mb(DataFileStartMB) + "), ihr Protokoll " + mb(LogFile) + " (Protokoll der einen Transaktion " + mb(Log) +
           ", mindestens " + mb(LogFileStartMB) + ")";
}
