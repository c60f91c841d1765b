// Transactions: what each change inside one records so that ROLLBACK can undo it, and what the
// outermost COMMIT finishes. The changes themselves are written at once; the transaction's locks
// keep every other session off them until it ends.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <cstdio>

namespace testserver {

namespace {

// A stored value as an SQL literal that gives the same value back.
std::string literalOf(sqlite3_stmt* st, int i) {
    // The column's SQLite storage class picks the literal form; any class other than NULL, INTEGER
    // or FLOAT takes the text branch, which reads the bytes with their count rather than up to a
    // terminator.
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL:
            return "NULL";
        case SQLITE_INTEGER:
            return std::to_string(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: {
            char buf[40];
            // %.17g prints enough significant digits for a double to read back as the same value,
            // e.g. 0.1 prints as 0.10000000000000001.
            std::snprintf(buf, sizeof buf, "%.17g", sqlite3_column_double(st, i));
            return buf;
        }
        default: {
            const auto* p = sqlite3_column_text(st, i);
            return quoteString(std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
    }
}

}  // namespace

// Null means the session has no open transaction; otherwise this is the session's record, made by
// the outermost beginTransaction.
Transaction* Engine::Impl::openTransaction(const Session& s) {
    if (s.tranCount == 0) return nullptr;
    return &transactions[s.id];
}

// Only the outermost BEGIN (count 0 to 1) replaces the session's record with a fresh one, with a
// new id and start time; a nested BEGIN only raises the count, so BEGIN, BEGIN, COMMIT leaves
// count 1 and the same record.
void Engine::Impl::beginTransaction(Session& s) {
    if (s.tranCount == 0) {
        Transaction& t = transactions[s.id] = Transaction{};
        t.id = nextTransactionId++;
        t.began = localTimeText();
    }
    ++s.tranCount;
}

// A nested COMMIT only lowers the count. The outermost takes the record out of the map before
// running its onCommit statements, so a failure there leaves no open transaction behind; the
// session's locks are released on both paths.
void Engine::Impl::commitTransaction(Session& s) {
    if (s.tranCount > 1) {
        --s.tranCount;
        return;
    }
    s.tranCount = 0;
    Transaction t = std::move(transactions[s.id]);
    transactions.erase(s.id);
    try {
        atomically("commit_tran", [&] {
            for (const auto& sql : t.onCommit) exec(sql);
        });
    } catch (...) {
        releaseLocks(s.id);
        throw;
    }
    releaseLocks(s.id);
}

// ROLLBACK at any depth ends the whole transaction. Undo statements run newest first in one atomic
// step, because a later change can rest on an earlier one, such as rows inserted into a table
// created earlier in the same transaction.
void Engine::Impl::rollbackTransaction(Session& s) {
    if (s.tranCount == 0) return;
    s.tranCount = 0;
    Transaction t = std::move(transactions[s.id]);
    transactions.erase(s.id);
    try {
        atomically("rollback_tran", [&] {
            for (auto it = t.undo.rbegin(); it != t.undo.rend(); ++it) exec(*it);
        });
    } catch (...) {
        releaseLocks(s.id);
        throw;
    }
    releaseLocks(s.id);
}

// asideCount grows on every call, so two names asked for in a row for the same session, as
// runRowChange does, never match.
std::string Engine::Impl::asideName(const Session& s) {
    return "__ts_aside_" + std::to_string(s.id) + "_" + std::to_string(++asideCount);
}

// Only INSERTs into tables not settled are recorded here. If the highest rowid is 7 now, the undo
// is DELETE ... WHERE rowid > 7; an empty table gives 0, so the undo empties it.
void Engine::Impl::noteRowChange(const Session& s, const TableRef& t, std::uint16_t cmd) {
    Transaction* tr = openTransaction(s);
    if (!tr || tr->settled.count(t.sql()) || cmd != curcmd::Insert) return;
    // New rows get row ids above every present one, so those above today's highest are the
    // transaction's own. An UPDATE or DELETE keeps the rows it changed instead (runRowChange).
    Stmt top(db, "SELECT coalesce(max(rowid), 0) FROM " + t.sql());
    if (top.step() != SQLITE_ROW) fail(top.message());
    tr->undo.push_back("DELETE FROM " + t.sql() + " WHERE rowid > " + std::to_string(top.integer(0)));
}

void Engine::Impl::noteCreatedTable(const Session& s, const TableRef& t, long long id) {
    Transaction* tr = openTransaction(s);
    if (!tr) return;
    // The DROP and the catalogue cleanup form one undo entry; marking the table settled stops
    // row-level undo for it, since that DROP takes its rows with it.
    tr->undo.push_back("DROP TABLE " + t.sql() + "; " + catalogueRemoval(t.schema, id));
    tr->settled.insert(t.sql());
}

std::string Engine::Impl::rowsAsInserts(const std::string& table, const std::string& where) {
    std::string sql;
    // Each matching row becomes one "INSERT INTO table VALUES(...); " in column order; no match
    // gives an empty string.
    Stmt q(db, "SELECT * FROM " + table + " WHERE " + where);
    if (!q.ok()) fail(q.message());
    const int n = sqlite3_column_count(q.get());
    while (q.step() == SQLITE_ROW) {
        sql += "INSERT INTO " + table + " VALUES(";
        for (int i = 0; i < n; ++i) sql += (i ? ", " : "") + literalOf(q.get(), i);
        sql += "); ";
    }
    return sql;
}

std::string Engine::Impl::catalogueRemoval(const std::string& schema, long long id) {
    const std::string ids = std::to_string(id);
    // Removes the object's catalogue rows and those of its children (parent_object_id), e.g. its
    // triggers.
    return "DELETE FROM " + schema + ".__ts_indexes WHERE object_id = " + ids + "; DELETE FROM " + schema +
           ".__ts_objects WHERE object_id = " + ids + " OR parent_object_id = " + ids + "; DELETE FROM " + schema +
           ".__ts_object_owners WHERE object_id = " + ids + "; DELETE FROM " + schema +
           ".__ts_column_collations WHERE object_id = " + ids + "; ";
}

std::string Engine::Impl::catalogueRestore(const std::string& schema, long long id) {
    const std::string ids = std::to_string(id);
    // The rows are read now, so running the text later deletes whatever is there by then and puts
    // back the catalogue as it stands at this call.
    return catalogueRemoval(schema, id) + rowsAsInserts(schema + ".__ts_objects", "object_id = " + ids + " OR parent_object_id = " + ids) +
           rowsAsInserts(schema + ".__ts_indexes", "object_id = " + ids) +
           rowsAsInserts(schema + ".__ts_object_owners", "object_id = " + ids) +
           rowsAsInserts(schema + ".__ts_column_collations", "object_id = " + ids);
}

}  // namespace testserver
