// The normal run's copy counted from the catalogue: one INSERT ... SELECT tells nobody how far it
// is, but the partition statistics of its target grow with it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "job/CopyPoller.h"

class IDataDriver;
class TADOConnection;

// The rows of the old table, and those the copy has put into the new one so far. The count of
// sys.dm_db_partition_stats is an estimate, read without waiting for any lock, and it needs
// VIEW DATABASE STATE: without it the query fails and the poller shows the time elapsed.
inline constexpr const char* SourceRowsQuery =
    "select sum(row_count) as CountedRows from moks.sys.dm_db_partition_stats where object_id = "
    "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT') and index_id in (0, 1)";
inline constexpr const char* CopiedRowsQuery =
    "select sum(row_count) as CountedRows from moks_1.sys.dm_db_partition_stats where object_id = "
    "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1') and index_id in (0, 1)";
// The counting session's settings: it never waits for a lock and reads what is not committed
// (the copy's rows are not, until the switch-over).
inline constexpr const char* CounterSessionSettings[] = {
    "SET LOCK_TIMEOUT 0", "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED"};

// Counts on a connection of its own, opened as the run's was (the same driver with its
// encryption settings, the login that worked), so that it never touches the copy's session.
// Threads: see ICopyCounter.
class TCatalogueCounter : public ICopyCounter {
public:
    TCatalogueCounter(std::shared_ptr<IDataDriver> Driver, std::string ConnectionString, int LoginTimeout);
    ~TCatalogueCounter() override;

    void Open() override;
    std::optional<long long> SourceRows() override;
    // A count that met a lock (1222 under the session's time-out of 0) gives the last count
    // again: the next one may well pass. Any other failure raises.
    std::optional<long long> CopiedRows() override;
    void Cancel() override;

private:
    std::optional<long long> Count(const char* Sql);

    std::unique_ptr<TADOConnection> FConnection;
    std::optional<long long> FLastCopied;
    std::string FConnectionString;
    int FLoginTimeout;
};
