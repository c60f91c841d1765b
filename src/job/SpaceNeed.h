// The disk space a restructuring run needs in the folder of moks, where it creates moks_1, reckoned
// from the size of TBLPROTOKOLLSUMMENWT.
#pragma once

#include <string>

// What a run takes on the volume of moks's first data file, in MB. The parts are those of
// SQL Server's "Index Disk Space Example": the copy, the new structures beside the old ones until
// the transaction commits, and the log of that one transaction.
struct TSpaceNeed {
    long long Copy = 0;               // the copied rows with their primary key
    long long NonclusteredIndex = 0;  // the index on NAEHRWERTCD, SUMMEID that includes WERT
    long long ClusteredBuild = 0;     // the clustered index build: its new structures beside the old
    long long Log = 0;                // the log of the one transaction from the copy to the switch-over
    long long DataFile = 0;           // moks_1's data file: those three, at least its 100 MB
    long long LogFile = 0;            // moks_1's log file: the log, at least its 10 MB

    long long Total() const { return DataFile + LogFile; }
    // The figure's parts, as the check's finding names them.
    std::string Words() const;
};

// The need for a table that takes TableKilobytes (sys.dm_db_partition_stats, reserved pages).
TSpaceNeed RunSpaceNeed(long long TableKilobytes);
