// INSERT ... SELECT in slices: SQL Server's copy of a large table goes on while other sessions
// run, and sys.dm_db_partition_stats counts its rows as they go in. One SQLite statement would
// hold the engine's mutex to its end, so a copy of more than copySliceRows rows stages what the
// SELECT reads first, then inserts it a slice at a time and gives the engine up between slices.
// Its table locks stay granted meanwhile, as a long statement's do.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace testserver {

std::optional<std::int64_t> Engine::Impl::runInsertSelect(Session& s, const std::string& sql, const std::string& selectSql,
                                                          const TableRef& target, double slowSeconds) {
    const long long slice = options.copySliceRows;
    const bool endsWithSelect = sql.size() > selectSql.size() &&
                                sql.compare(sql.size() - selectSql.size(), std::string::npos, selectSql) == 0;
    if (!endsWithSelect || slice < 1) return std::nullopt;
    const std::string head = sql.substr(0, sql.size() - selectSql.size());
    const std::string staged = "temp." + quoteIdent("ts_slices_" + std::to_string(s.id));
    exec("DROP TABLE IF EXISTS " + staged);
    struct Dropped {
        Impl& impl;
        std::string table;
        ~Dropped() {
            try {
                impl.exec("DROP TABLE IF EXISTS " + table);
            } catch (...) {
                // A staging table left behind is dropped before the session's next copy.
            }
        }
    } dropped{*this, staged};
    {
        Stmt make(db, "CREATE TABLE " + staged + " AS " + selectSql);
        if (!make.ok()) fail(make.message(), &target);
        if (make.step() != SQLITE_DONE) fail(make.message(), &target);
    }
    Stmt counted(db, "SELECT count(*) FROM " + staged);
    const long long rows = counted.step() == SQLITE_ROW ? counted.integer(0) : 0;
    if (rows <= slice) return std::nullopt;
    noteRowChange(s, target, curcmd::Insert);

    // The rows this statement adds are those above the target's highest row id now: its locks
    // keep every other session from adding any meanwhile.
    Stmt top(db, "SELECT coalesce(max(rowid), 0) FROM " + target.sql());
    if (top.step() != SQLITE_ROW) fail(top.message());
    const long long before = top.integer(0);
    const long long slices = (rows + slice - 1) / slice;
    // At least a millisecond, so that a session waiting for the engine gets its turn.
    const double pause = std::max(0.001, slowSeconds / static_cast<double>(slices - 1));
    long long inserted = 0;
    try {
        for (long long first = 1; first <= rows; first += slice) {
            if (first > 1) waitSlow(s, pause);
            Stmt q(db, head + "SELECT * FROM " + staged + " WHERE rowid BETWEEN " + std::to_string(first) + " AND " +
                           std::to_string(first + slice - 1) + " ORDER BY rowid");
            if (!q.ok()) fail(q.message(), &target);
            if (q.step() != SQLITE_DONE) fail(q.message(), &target);
            inserted += sqlite3_changes64(db);
        }
    } catch (...) {
        // A statement is whole or nothing, also one that an ATTENTION ended between two slices.
        exec("DELETE FROM " + target.sql() + " WHERE rowid > " + std::to_string(before));
        throw;
    }
    return inserted;
}

}  // namespace testserver
