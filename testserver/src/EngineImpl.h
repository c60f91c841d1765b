// The engine's inside: one SQLite handle shared by every session, and the statement families
// that run against it, each in a file of its own (named beside its group below).
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "SqlEngine.h"
#include "SqlSupport.h"

namespace testserver {

// A parsed statement, ready to run: parsing the whole batch first lets a syntax error stop it
// before anything has changed.
using Action = std::function<void(ResultSink&)>;

struct Engine::Impl {
    EngineOptions options;
    sqlite3* db = nullptr;
    std::mutex mutex;
    std::map<int, std::string> sessionDatabases;
    std::set<std::string> attached;
    // Every session shares the one SQLite handle, so an open transaction belongs to the whole
    // engine: the session that holds it is the only one whose batches run until it ends.
    std::optional<int> transactionOwner;
    std::condition_variable transactionEnded;

    // ---- the batch: split, parse, run statement by statement (SqlEngine.cpp) ----
    void execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params);
    Action parseStatement(Session& s, const std::vector<Token>& toks, const Params& params);

    // ---- session and transactions: USE, SET, PRINT, BEGIN/COMMIT/ROLLBACK (EngineSession.cpp) ----
    Action parseUse(Session& s, Cursor& c);
    Action parseSet(Session& s, Cursor& c);
    Action parsePrint(Cursor& c);
    Action parseBegin(Session& s, Cursor& c);
    Action parseCommit(Session& s, Cursor& c);
    Action parseRollback(Session& s, Cursor& c);
    // Undoes everything since the outermost BEGIN TRANSACTION; @@TRANCOUNT becomes 0.
    void rollbackTransaction(Session& s);
    // A statement that cannot be undone (it creates or removes database files) refuses to run
    // inside a transaction, with 226 as SQL Server does.
    static void refuseInTransaction(const Session& s, const std::string& statement);
    // After each batch: who holds the open transaction now, and wakes the waiting sessions.
    void noteTransactionOwner(const Session& s);

    // ---- storage: the SQLite handle and files, SQLite's failures (EngineStorage.cpp) ----
    void open();
    [[noreturn]] void fail(const std::string& message, const TableRef* target = nullptr);
    void exec(const std::string& sql);
    SqlError mapSqliteError(const std::string& m, const TableRef* target);
    std::filesystem::path fileOf(const std::string& database) const;
    void configure(const std::string& schema);
    // The SQLite schema of a database, attaching its file when needed.
    std::string schemaOf(const std::string& database);
    void createPerDatabaseTables(const std::string& schema);

    // Runs `work` so that a failure leaves no half of it behind: the storage change and the
    // catalogue rows that describe it stand or fall together.
    template <class Work> void atomically(const std::string& savepoint, Work&& work) {
        exec("SAVEPOINT " + savepoint);
        try {
            work();
            exec("RELEASE " + savepoint);
        } catch (...) {
            exec("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint);
            throw;
        }
    }

    // ---- catalogue: databases, name resolution, catalogue views (EngineCatalogue.cpp) ----
    std::optional<std::string> findDatabase(std::string_view name);
    void addDatabase(const std::string& name, const std::string& owner, const std::string& collation,
                     const std::vector<std::pair<std::string, std::string>>& dataFiles,
                     const std::vector<std::pair<std::string, std::string>>& logFiles);
    void seed(long long rows);
    // Server logins, by name without regard to letter case; passwords are the server's business.
    void addLogin(const std::string& name);
    bool isLogin(const std::string& name);
    std::optional<ObjectRow> findObject(const std::string& schema, const std::string& name);
    std::string primaryKeyName(const TableRef& t);
    // The database a name refers to; nullopt when that database does not exist.
    std::optional<std::string> databaseOfName(const Session& s, const ObjectName& n);
    bool schemaIsDbo(const ObjectName& n);
    // A user table, directly or through a synonym.
    TableRef resolveTable(const Session& s, const ObjectName& n, bool followSynonym = true);
    // A catalogue view as a subquery, or nullopt when the name is no catalogue view.
    std::optional<std::string> systemView(const Session& s, const ObjectName& n);
    std::string objectIdLiteral(const Session& s, const std::string& text);
    Action parseCreateDatabase(Session& s, Cursor& c);
    Action parseAlterDatabase(Session& s, Cursor& c);
    Action dropDatabase(Session& s, Cursor& c);

    // ---- DDL: tables, indexes, synonyms (EngineDdl.cpp) ----
    long long nextObjectId(const std::string& schema);
    long long addObject(const std::string& schema, const std::string& name, const std::string& type,
                        const std::string& typeDesc, long long parent, const std::string& base);
    void addIndexRow(const std::string& schema, long long objectId, long long indexId, const std::optional<std::string>& name,
                     bool clustered, bool unique, bool primary, const std::string& sqliteName);
    std::string databaseForCreate(const Session& s, const ObjectName& n);
    void createTable(const Session& s, const ObjectName& n, const std::vector<ColumnDef>& cols, const std::optional<KeyDef>& key);
    Action parseCreateTable(Session& s, Cursor& c);
    Action parseCreateIndex(Session& s, Cursor& c, bool unique, bool clustered);
    Action parseCreateSynonym(Session& s, Cursor& c);
    Action dropObject(Session& s, Cursor& c, bool synonym);

    // ---- DML: SELECT, INSERT, UPDATE, DELETE (EngineDml.cpp) ----
    std::string translate(const Session& s, const std::vector<Token>& toks, std::size_t from, const Params& params,
                          TableRef* firstTarget = nullptr);
    void runQuery(const std::string& sql, ResultSink& sink);
    void runChange(const std::string& sql, const TableRef* target, std::uint16_t cmd, ResultSink& sink);
    Action parseSelect(Session& s, const std::vector<Token>& toks, const Params& params);
    Action parseChange(Session& s, const std::vector<Token>& toks, const Params& params);

    // ---- procedures: EXEC and RPC by name (EngineProcedures.cpp) ----
    Action parseExec(Session& s, Cursor& c);
};

}  // namespace testserver
