// The engine's inside: one SQLite handle shared by every session, the table locks and open
// transactions of the sessions, and the statement families that run against it, each in a file
// of its own (named beside its group below).
#pragma once

#include <chrono>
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

#include "engine/Engine.h"
#include "engine/SqlSupport.h"

namespace testserver {

// The server's clock now, as SQL Server writes a datetime ("2026-12-13 21:04:05.123").
std::string localTimeText();

// A parsed statement, ready to run: parsing the whole batch first lets a syntax error stop it
// before anything has changed.
using Action = std::function<void(ResultSink&)>;

// Stability is what resolving a name needs (only another session's DDL on it is in the way);
// Schema is what DDL takes. Each mode includes those before it.
enum class LockMode { Stability, Shared, Exclusive, Schema };

// A table or name a statement touches, and how; planned when the batch is parsed.
struct TableUse {
    ObjectName name;
    LockMode mode = LockMode::Shared;
    bool holdToEnd = false;  // HOLDLOCK: a shared lock kept until the transaction ends
    bool unlocked = false;   // NOLOCK: reads whatever is there
    bool byName = false;     // DDL: the lock is on the name, which need not exist yet
    bool wholeTable = false; // TABLOCK, TABLOCKX: the table itself is locked, not its rows
};

// The mode SQL Server names in sys.dm_tran_locks for the object lock a use takes: the stand-in
// locks whole tables, where SQL Server takes an intent lock (IS, IX) on the table and locks rows.
std::string objectLockName(const TableUse& use);
// The one mode a session's two object locks on a table amount to (S and IX make SIX).
std::string strongerLockName(const std::string& held, const std::string& wanted);

// A session's open transaction. Every session writes straight into the one SQLite handle, so a
// transaction keeps how to undo its work instead of a SQLite transaction; its locks keep other
// sessions away from what it changed, which is what makes undoing sound.
struct Transaction {
    std::vector<std::string> undo;      // SQL, run last first on rollback
    std::vector<std::string> onCommit;  // SQL run by the outermost COMMIT: drops what was set aside
    std::set<std::string> settled;      // tables (as TableRef::sql) whose rollback is taken care of
    long long id = 0;                   // sys.dm_tran_active_transactions' transaction_id
    std::string began;                  // its transaction_begin_time, the server's local time
};

// The rows one INSERT, UPDATE or DELETE changed, as SQLite's pre-update hook reports them: each
// with its row id and its values before (old) or after (new) the change.
struct ChangedRows {
    struct Row {
        long long rowid = 0;
        std::vector<sqlite3_value*> values;  // owned (sqlite3_value_dup)
    };
    std::string schema, table;  // the attached database's name and the table, in lower case
    std::vector<Row> oldRows, newRows;
    ChangedRows() = default;
    ChangedRows(const ChangedRows&) = delete;
    ChangedRows& operator=(const ChangedRows&) = delete;
    ~ChangedRows();
};

// A trigger that runs now on a session: where its `inserted` and `deleted` come from, and the
// owner its ownership chain carries.
struct TriggerFrame {
    std::string inserted, deleted;  // SQLite subqueries
    std::string database;           // the trigger's (and its table's) database
    std::string owner;              // the owner of its table, and so its own
    long long trigger = 0;          // the running trigger's object id
};

// "OUTPUT deleted.a, ... INTO T (a, ...)" of a DELETE: what to write where.
struct OutputInto {
    std::vector<std::vector<Token>> expressions;
    ObjectName target;
    std::vector<std::string> columns;
};

struct Engine::Impl {
    EngineOptions options;
    sqlite3* db = nullptr;
    std::mutex mutex;
    std::map<int, std::string> sessionDatabases;
    std::set<std::string> attached;
    // Locks held until a transaction ends, by "database.object" in lower case, then by session.
    // A statement's short locks are not recorded: it runs whole under the mutex once granted.
    std::map<std::string, std::map<int, LockMode>> heldLocks;
    // Locks a running statement holds only while it runs: recorded while it gives the mutex up
    // (under --slow), so that others see them. Released when the statement ends.
    std::map<std::string, std::map<int, LockMode>> statementLocks;
    // The modes of both as sys.dm_tran_locks names them (objectLockName), kept beside them.
    std::map<std::string, std::map<int, std::string>> heldLockNames;
    std::map<std::string, std::map<int, std::string>> statementLockNames;
    // Requests waiting for a lock, in the order they asked: one that waits holds back later,
    // incompatible ones on the same table even where the granted locks would let them pass.
    struct WaitingRequest {
        unsigned long long ticket;
        int session;
        std::string key;
        LockMode mode;
    };
    std::vector<WaitingRequest> lockQueue;
    // SET DEADLOCK_PRIORITY by session (LOW -5, NORMAL 0, HIGH 5), and the waiting sessions
    // chosen as deadlock victims that have not yet noticed.
    std::map<int, int> deadlockPriorities;
    std::set<int> deadlockVictims;
    unsigned long long nextTicket = 0;
    // Waits on `mutex` itself, so that a statement waiting for a lock lets the others run.
    std::condition_variable_any locksReleased;
    std::map<int, Transaction> transactions;  // by session
    // The statement whose changed rows the pre-update hook records now, if any.
    ChangedRows* capturing = nullptr;
    // The triggers running now, by session, innermost last.
    std::map<int, std::vector<TriggerFrame>> firing;
    // Application locks (sp_getapplock), by database, principal and resource, then by session.
    struct AppLockHold {
        std::string mode;     // the strongest mode asked for
        int count = 0;        // sp_releaseapplock must be called as often as sp_getapplock
        bool session = false; // owned by the session, else by its transaction
    };
    std::map<std::string, std::map<int, AppLockHold>> appLocks;
    long long nextTransactionId = 1000;
    // What sys.dm_exec_sessions and sys.dm_exec_requests tell of each session (by id): who it is,
    // and the batch it runs now.
    struct SessionFacts {
        std::string login, hostName, programName, loginTime;
    };
    std::map<int, SessionFacts> sessionFacts;
    struct RunningRequest {
        std::string started;  // start_time, the server's local time
        std::string command;  // the first word of the statement it runs, in capitals
    };
    std::map<int, RunningRequest> requests;
    long long asideCount = 0;                 // names the tables a transaction sets aside
    // The session whose statement holds `mutex` now (0: none), so that an ATTENTION interrupts
    // SQLite only for its own session's statement.
    std::mutex runningLock;
    int runningSession = 0;

    // ---- the batch: split, parse, run statement by statement (Engine.cpp) ----
    void execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params);
    Action parseStatement(Session& s, const std::vector<Token>& toks, const Params& params);

    // ---- session and transactions: USE, SET, PRINT, BEGIN/COMMIT/ROLLBACK (Session.cpp) ----
    Action parseUse(Session& s, Cursor& c);
    Action parseSet(Session& s, Cursor& c);
    Action parsePrint(Cursor& c);
    Action parseBegin(Session& s, Cursor& c);
    Action parseCommit(Session& s, Cursor& c);
    Action parseRollback(Session& s, Cursor& c);
    // A statement that cannot be undone (it creates or removes database files) refuses to run
    // inside a transaction, with 226 as SQL Server does.
    static void refuseInTransaction(const Session& s, const std::string& statement);

    // ---- transactions: their undo, commit and rollback (Transactions.cpp) ----
    void beginTransaction(Session& s);
    // Counts down; the outermost COMMIT makes the work lasting and releases the locks.
    void commitTransaction(Session& s);
    // Undoes everything since the outermost BEGIN TRANSACTION; @@TRANCOUNT becomes 0.
    void rollbackTransaction(Session& s);
    // The session's open transaction, or nullptr outside one.
    Transaction* openTransaction(const Session& s);
    // Called before an INSERT into `t` runs (UPDATE and DELETE: see runRowChange).
    void noteRowChange(const Session& s, const TableRef& t, std::uint16_t cmd);
    void noteCreatedTable(const Session& s, const TableRef& t, long long id);
    // SQL that removes the catalogue rows of object `id`, or puts them back as they are now.
    static std::string catalogueRemoval(const std::string& schema, long long id);
    std::string catalogueRestore(const std::string& schema, long long id);
    std::string rowsAsInserts(const std::string& table, const std::string& where);
    // A fresh name for a table the transaction sets aside until it ends.
    std::string asideName(const Session& s);

    // ---- triggers and the rows a change touched (Triggers.cpp) ----
    // Runs an INSERT, UPDATE or DELETE (its SQLite text `sql`, its tables locked) inside the
    // session's transaction: records how to undo it, fires the table's AFTER triggers once with the
    // rows it changed, and writes its OUTPUT ... INTO. Answers the statement's own row count.
    std::int64_t runRowChange(Session& s, const TableRef& target, const std::string& sql, std::uint16_t cmd,
                              const std::optional<OutputInto>& output, ResultSink& sink);
    // SQLite's pre-update hook: records the rows of the statement `capturing` names.
    static void recordChange(void* context, sqlite3* db, int op, const char* database, const char* table,
                             sqlite3_int64 oldRowid, sqlite3_int64 newRowid);
    // The triggers of a table that fire for the statement cmd, in the order they were made.
    std::vector<ObjectRow> triggersOn(const TableRef& t, std::uint16_t cmd);
    void fireTrigger(Session& s, const ObjectRow& trigger, const TriggerFrame& frame, ResultSink& sink);
    // `inserted` or `deleted` inside a running trigger, as a SQLite subquery.
    std::optional<std::string> triggerRows(const Session& s, const ObjectName& n);
    // Writes captured rows into a new table of `schema` (ts_rowid and the table's columns).
    void storeRows(const std::string& aside, const std::vector<ChangedRows::Row>& rows, std::size_t columns);
    Action dropTrigger(Session& s, Cursor& c);
    // The owner of a table: its own (ALTER AUTHORIZATION) or its schema's.
    std::string ownerOf(const TableRef& t);
    // 229 where the session's login may not read or change a table the statement touches: only
    // for a login without a server role that does not own the database, and not where a running
    // trigger's ownership chain reaches the table.
    void requirePermissions(Session& s, const std::vector<TableUse>& uses, std::uint16_t cmd, bool readsTarget);
    bool hasPermission(const Session& s, const TableRef& t, const std::string& permission);

    // ---- ATTENTION and --slow (Attention.cpp) ----
    void setRunning(int session);
    void interrupt(const Session& s);
    // Raises Attention when the session's client has sent one.
    static void checkAttention(const Session& s);
    // Gives `mutex` up for at most `until`, or until an ATTENTION; then raises it if one came.
    void waitReleased(Session& s, std::chrono::steady_clock::time_point until);
    // Waits the --slow delay of a statement that takes no table locks first (see lockTables).
    void waitSlow(Session& s, double seconds);

    // ---- table locks (Locks.cpp) ----
    // Returns once every use can be granted; waits meanwhile up to the session's LOCK_TIMEOUT
    // (1222), and fails with 208 when a table it waited for is gone (or another) afterwards.
    void lockTables(Session& s, const std::vector<TableUse>& uses);
    void releaseLocks(int session);
    void releaseStatementLocks(int session);
    bool lockedByOther(const std::string& key, int session, LockMode mode) const;
    // Whether a request of another session that waits ahead of `ticket` (every one, when the
    // request has none yet) keeps this one back.
    bool queuedAhead(const std::string& key, int session, LockMode mode, unsigned long long ticket) const;
    std::optional<std::string> lockKey(const Session& s, const ObjectName& n);
    // The sessions whose locks or earlier requests keep the waiting session's requests back.
    std::set<int> blockersOf(int session) const;
    // The session to give up when the waiting session closes a circle of waits, if it does:
    // the one of lowest DEADLOCK_PRIORITY, the waiting one among equals.
    std::optional<int> deadlockVictim(int session) const;
    // 1205: the victim's transaction is rolled back and its batch ends.
    [[noreturn]] void loseDeadlock(Session& s);

    // ---- storage: the SQLite handle and files, SQLite's failures (Storage.cpp) ----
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
            // An interrupted write has already rolled SQLite's whole transaction back.
            if (inSqliteTransaction()) exec("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint);
            throw;
        }
    }
    bool inSqliteTransaction() const;

    // ---- catalogue: databases, name resolution, catalogue views (Catalogue.cpp) ----
    std::optional<std::string> findDatabase(std::string_view name);
    void addDatabase(const std::string& name, const std::string& owner, const std::string& collation,
                     const std::vector<std::pair<std::string, std::string>>& dataFiles,
                     const std::vector<std::pair<std::string, std::string>>& logFiles);
    void seed(long long rows);
    void seedExtras(Session& s);
    // Server logins, by name without regard to letter case; passwords are the server's business.
    void addLogin(const std::string& name);
    bool isLogin(const std::string& name);
    // The session's fixed server role: "sysadmin", "dbcreator" or "" (public only).
    std::string serverRole(const Session& s) const;
    bool isSysadmin(const Session& s) const { return serverRole(s) == "sysadmin"; }
    bool ownsDatabase(const Session& s, const std::string& database);
    bool isUserOf(const std::string& name, const std::string& database);
    // Whether the session's login reaches into the database: master lets every login in; another
    // database its owner, its users and sysadmin (else 916).
    bool mayEnter(const Session& s, const std::string& database);
    // The database's default collation, as DATABASEPROPERTYEX(name, 'Collation') answers it.
    std::string databaseCollation(const std::string& database);
    // Where a database file named by CREATE DATABASE lies inside the data folder.
    std::filesystem::path hostFileOf(const std::string& sqlPath) const;
    std::optional<ObjectRow> findObject(const std::string& schema, const std::string& name);
    std::string primaryKeyName(const TableRef& t);
    // The database a name refers to; nullopt when that database does not exist.
    std::optional<std::string> databaseOfName(const Session& s, const ObjectName& n);
    bool schemaIsDbo(const ObjectName& n);
    // A user table, directly or through a synonym.
    TableRef resolveTable(const Session& s, const ObjectName& n, bool followSynonym = true);
    // A catalogue view as a subquery, or nullopt when the name is no catalogue view.
    std::optional<std::string> systemView(const Session& s, const ObjectName& n);
    // ---- dynamic management views (ManagementViews.cpp) ----
    // The view `obj` of schema sys in `database` when it is one of them, as a subquery.
    std::optional<std::string> managementView(const Session& s, const std::string& obj, const std::string& database);
    // 297 after 300, as SQL Server refuses a server-scoped view to a login without VIEW SERVER
    // STATE (VIEW SERVER PERFORMANCE STATE from SQL Server 2022 on).
    void requireServerState() const;
    bool mayViewServerState() const;
    std::string rowsView(const std::string& view, const std::vector<std::string>& columns,
                         const std::vector<std::vector<std::string>>& rows);
    std::string transactionLocksView();
    std::string volumeStatsView();
    std::string partitionStatsView(const std::string& database);
    // "CROSS APPLY sys.dm_os_volume_stats(a, b) v" from toks[i] on, as the SQLite join it means;
    // moves i to its last token. Nullopt when toks[i] begins no such clause.
    std::optional<std::string> crossApply(const Session& s, const std::vector<Token>& toks, std::size_t& i, const Params& params);
    std::string informationSchemaColumns(const std::string& database, const std::string& schema);
    std::string columnsView(const std::string& schema);
    // OBJECT_ID('name'[, 'type']): the object's id, or NULL (also when its type is another).
    std::string objectIdLiteral(const Session& s, const std::string& text, const std::string& type = "");
    Action parseCreateDatabase(Session& s, Cursor& c);
    Action parseAlterDatabase(Session& s, Cursor& c);
    Action dropDatabase(Session& s, Cursor& c);

    // ---- DDL: tables, indexes, synonyms (Ddl.cpp) ----
    long long nextObjectId(const std::string& schema);
    long long addObject(const std::string& schema, const std::string& name, const std::string& type,
                        const std::string& typeDesc, long long parent, const std::string& base);
    void addIndexRow(const std::string& schema, long long objectId, long long indexId, const std::optional<std::string>& name,
                     bool clustered, bool unique, bool primary, const std::string& sqliteName);
    std::string databaseForCreate(const Session& s, const ObjectName& n);
    void createTable(const Session& s, const ObjectName& n, const std::vector<ColumnDef>& cols, const std::optional<KeyDef>& key,
                     const std::vector<ForeignKeyDef>& foreignKeys = {});
    Action parseCreateTable(Session& s, Cursor& c);
    Action parseCreateIndex(Session& s, Cursor& c, bool unique, bool clustered);
    Action parseCreateSynonym(Session& s, Cursor& c);
    Action parseCreateTrigger(Session& s, Cursor& c);
    Action dropObject(Session& s, Cursor& c, bool synonym);
    Action dropUser(Session& s, Cursor& c);

    // ---- principals: schemas, roles, membership, grants, ALTER AUTHORIZATION, model (Principals.cpp) ----
    // SQL for the principal_id of the principal whose name nameExpr gives, in the database of schema.
    static std::string principalIdSql(const std::string& schema, const std::string& nameExpr);
    // The user a session is in its current database: dbo for sysadmin and the owner, else its login.
    std::string currentUser(const Session& s);
    bool isPrincipalOf(const std::string& name, const std::string& database);
    // Runs a change of the security tables; an open transaction keeps how to undo it.
    void changeSecurity(const Session& s, const std::string& sql, const std::string& undo);
    void createModel();
    // A new database starts with what model holds of users, schemas, roles, members and grants.
    void copyModel(const std::string& database);
    Action parseCreateSchema(Session& s, Cursor& c);
    Action parseCreateRole(Session& s, Cursor& c);
    Action parseCreateUser(Session& s, Cursor& c);
    Action parseAlterRole(Session& s, Cursor& c);
    Action parseGrant(Session& s, Cursor& c, bool deny);
    Action parseAlterAuthorization(Session& s, Cursor& c);
    std::optional<std::string> securityView(const std::string& obj, const std::string& schema);
    // IF [NOT] EXISTS (SELECT ...) <statement>
    Action parseIf(Session& s, const std::vector<Token>& toks, const Params& params);

    // ---- DML: SELECT, INSERT, UPDATE, DELETE (Dml.cpp) ----
    // The table uses of a SELECT, INSERT, UPDATE or DELETE, with their hints; the first table of
    // a change is the one written.
    static std::vector<TableUse> tableUses(const std::vector<Token>& toks, bool change);
    std::string translate(const Session& s, const std::vector<Token>& toks, std::size_t from, const Params& params,
                          TableRef* firstTarget = nullptr);
    void runQuery(const std::string& sql, ResultSink& sink);
    void runChange(const std::string& sql, const TableRef* target, std::uint16_t cmd, ResultSink& sink);
    // INSERT ... SELECT (SlicedCopy.cpp): Sql whole, SelectSql its SELECT; more rows than
    // copySliceRows go in slices with the engine given up between them, SlowSeconds (--slow)
    // spread over the pauses: the rows inserted. Nullopt, with nothing done and nothing waited,
    // for fewer rows: the caller runs Sql whole.
    std::optional<std::int64_t> runInsertSelect(Session& s, const std::string& sql, const std::string& selectSql,
                                                const TableRef& target, double slowSeconds);
    Action parseSelect(Session& s, const std::vector<Token>& toks, const Params& params);
    // 468 where a comparison of two columns (alias.column on both sides) mixes two collations.
    void refuseCollationConflicts(const Session& s, const std::vector<Token>& toks);
    Action parseChange(Session& s, const std::vector<Token>& toks, const Params& params);

    // ---- built-in functions SQLite lacks (Functions.cpp) ----
    // The SQLite text for the call or clause that begins at toks[i], moving i to its last token;
    // nullopt when toks[i] begins none that the stand-in answers itself.
    std::optional<std::string> builtinFunction(const Session& s, const std::vector<Token>& toks, std::size_t& i,
                                               const Params& params = {});
    bool permissionDenied(const std::string& permission) const;
    // IS_MEMBER of a database role in the session's current database, as SQL text: 1, 0 or NULL.
    std::string isMemberOf(const Session& s, const std::string& role);

    // ---- procedures: EXEC and RPC by name (Procedures.cpp) ----
    Action parseExec(Session& s, Cursor& c);
    // ---- local variables: DECLARE, and a statement that reads one (Variables.cpp) ----
    Action parseDeclare(Session& s, Cursor& c);
    // ---- application locks: sp_getapplock, sp_releaseapplock (AppLocks.cpp) ----
    // Both answer the procedure's return code; named arguments by lower-case name without @.
    int getAppLock(Session& s, const std::map<std::string, std::string>& args);
    int releaseAppLock(Session& s, const std::map<std::string, std::string>& args);
    // Releases the session's application locks: those of its transaction, or all of them.
    void releaseAppLocks(int session, bool sessionOwned);
    // APPLOCK_TEST: whether the lock could be granted now without waiting.
    bool appLockFree(const Session& s, const std::map<std::string, std::string>& args);
    // ---- extended properties of a database (Procedures.cpp) ----
    void addExtendedProperty(Session& s, const std::string& database, const std::map<std::string, std::string>& args);
};

}  // namespace testserver
