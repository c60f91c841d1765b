// The SQLite side of the stand-in: the handle, one attached file per database, SQLite's
// failures as SQL Server errors.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <cstdio>
#include <stdexcept>

namespace testserver {

namespace {

// The catalogue of databases, logins and database files lives only in master's file, the SQLite
// schema main. Names are compared without regard to case.
const char* kDatabasesTable = R"(CREATE TABLE IF NOT EXISTS main.__ts_databases(
  database_id INTEGER PRIMARY KEY, name nvarchar(128) NOT NULL UNIQUE COLLATE NOCASE,
  owner_sid nvarchar(128), create_date nvarchar(30), collation_name nvarchar(128),
  user_access tinyint DEFAULT 0, user_access_desc nvarchar(60) DEFAULT 'MULTI_USER',
  is_read_only bit DEFAULT 0, is_auto_close_on bit DEFAULT 0, is_auto_shrink_on bit DEFAULT 0,
  state tinyint DEFAULT 0, state_desc nvarchar(60) DEFAULT 'ONLINE',
  snapshot_isolation_state tinyint DEFAULT 0, snapshot_isolation_state_desc nvarchar(60) DEFAULT 'OFF',
  is_read_committed_snapshot_on bit DEFAULT 0, recovery_model tinyint DEFAULT 1,
  recovery_model_desc nvarchar(60) DEFAULT 'FULL', page_verify_option tinyint DEFAULT 2,
  page_verify_option_desc nvarchar(60) DEFAULT 'CHECKSUM', is_auto_create_stats_on bit DEFAULT 1,
  is_auto_update_stats_on bit DEFAULT 1, is_auto_update_stats_async_on bit DEFAULT 0,
  is_ansi_null_default_on bit DEFAULT 0, is_ansi_nulls_on bit DEFAULT 0, is_ansi_padding_on bit DEFAULT 0,
  is_ansi_warnings_on bit DEFAULT 0, is_arithabort_on bit DEFAULT 0, is_concat_null_yields_null_on bit DEFAULT 0,
  is_numeric_roundabort_on bit DEFAULT 0, is_quoted_identifier_on bit DEFAULT 0,
  is_recursive_triggers_on bit DEFAULT 0, is_cursor_close_on_commit_on bit DEFAULT 0,
  is_local_cursor_default bit DEFAULT 0, is_trustworthy_on bit DEFAULT 0, is_db_chaining_on bit DEFAULT 0,
  is_parameterization_forced bit DEFAULT 0, is_date_correlation_on bit DEFAULT 0, is_broker_enabled bit DEFAULT 1);
CREATE TABLE IF NOT EXISTS main.__ts_logins(name nvarchar(128) PRIMARY KEY COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS main.__ts_files(database_name nvarchar(128) COLLATE NOCASE, fileid smallint,
  name nchar(128), filename nchar(260), size nvarchar(30), growth nvarchar(30), is_log bit);
)";

// Each %s is replaced by the database's quoted schema in createPerDatabaseTables, so every
// attached file gets the same security and catalogue tables.
const char* kPerDatabaseTables = R"(CREATE TABLE IF NOT EXISTS %s.__ts_objects(
  object_id INTEGER PRIMARY KEY, name nvarchar(128) NOT NULL UNIQUE COLLATE NOCASE, type nvarchar(2) NOT NULL,
  type_desc nvarchar(60), parent_object_id int DEFAULT 0, base_object_name nvarchar(1035));
CREATE TABLE IF NOT EXISTS %s.__ts_indexes(object_id int NOT NULL, index_id int NOT NULL, name nvarchar(128),
  type tinyint, type_desc nvarchar(60), is_unique bit, is_primary_key bit, fill_factor tinyint,
  sqlite_name TEXT, PRIMARY KEY(object_id, index_id));
CREATE TABLE IF NOT EXISTS %s.__ts_users(name nvarchar(128) PRIMARY KEY COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS %s.__ts_schemas(name nvarchar(128) PRIMARY KEY COLLATE NOCASE, owner nvarchar(128) COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS %s.__ts_roles(name nvarchar(128) PRIMARY KEY COLLATE NOCASE, owner nvarchar(128) COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS %s.__ts_role_members(role nvarchar(128) COLLATE NOCASE, member nvarchar(128) COLLATE NOCASE,
  PRIMARY KEY(role, member));
CREATE TABLE IF NOT EXISTS %s.__ts_permissions(class_desc nvarchar(60), securable nvarchar(256) COLLATE NOCASE,
  permission_name nvarchar(128), state nchar(1), grantee nvarchar(128) COLLATE NOCASE, grantor nvarchar(128) COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS %s.__ts_object_owners(object_id INTEGER PRIMARY KEY, owner nvarchar(128) COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS %s.__ts_extended_properties(class int, major_id int, minor_id int,
  name nvarchar(128) COLLATE NOCASE, value nvarchar(4000), PRIMARY KEY(class, major_id, minor_id, name));
CREATE TABLE IF NOT EXISTS %s.__ts_column_collations(object_id int NOT NULL, name nvarchar(128) COLLATE NOCASE,
  collation_name nvarchar(128), PRIMARY KEY(object_id, name));
)";

}  // namespace

[[noreturn]] void Engine::Impl::fail(const std::string& message, const TableRef* target) {
    // An interrupted SQLite call becomes an Attention, which ends the batch without an error to
    // the client; any other failure is translated from its message.
    if (sqlite3_errcode(db) == SQLITE_INTERRUPT) throw Attention();
    throw mapSqliteError(message, target);
}

// SQLite reports autocommit as 0 while a transaction is open on the handle.
bool Engine::Impl::inSqliteTransaction() const { return sqlite3_get_autocommit(db) == 0; }

void Engine::Impl::exec(const std::string& sql) {
    char* err = nullptr;
    // Several statements separated by semicolons may run in one call. The error text is copied and
    // freed before fail throws.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string m = err ? err : "unknown SQLite failure";
        sqlite3_free(err);
        fail(m);
    }
}

// Recognition goes by the text of the message, by prefix or substring, in this order. For example,
// "no such column: t.x" becomes 207 for 'x'. A message that matches nothing becomes 50000 with the
// SQLite text kept.
SqlError Engine::Impl::mapSqliteError(const std::string& m, const TableRef* target) {
    auto after = [&](std::string_view prefix) { return m.substr(prefix.size()); };
    if (m.rfind("no such column: ", 0) == 0) {
        std::string col = after("no such column: ");
        if (auto dot = col.rfind('.'); dot != std::string::npos) col = col.substr(dot + 1);
        return SqlError(207, "Invalid column name '" + col + "'.", 16, 1, true);
    }
    if (m.rfind("no such function: ", 0) == 0)
        return SqlError(195, "'" + after("no such function: ") + "' is not a recognized built-in function name.", 15, 10, true);
    if (m.find("has") != std::string::npos && m.find("columns but") != std::string::npos)
        return SqlError(213, "Column name or number of supplied values does not match table definition.");
    if (m.find("values for") != std::string::npos && m.find("columns") != std::string::npos)
        return SqlError(213, "Column name or number of supplied values does not match table definition.");
    // A duplicate key with a known target becomes 2627 when the table has a named primary key and
    // 2601 otherwise. Without a target the message falls through to 50000.
    if (m.rfind("UNIQUE constraint failed: ", 0) == 0 && target) {
        const std::string pk = primaryKeyName(*target);
        if (!pk.empty())
            return SqlError(2627, "Violation of PRIMARY KEY constraint '" + pk + "'. Cannot insert duplicate key in object 'dbo." + target->table + "'.", 14);
        return SqlError(2601, "Cannot insert duplicate key row in object 'dbo." + target->table + "' with unique index.", 14);
    }
    if (m.rfind("NOT NULL constraint failed: ", 0) == 0) {
        std::string col = after("NOT NULL constraint failed: ");
        if (auto dot = col.rfind('.'); dot != std::string::npos) col = col.substr(dot + 1);
        // With no target the table part of the message stays empty.
        const std::string table = target ? target->database + ".dbo." + target->table : std::string();
        return SqlError(515, "Cannot insert the value NULL into column '" + col + "', table '" + table + "'; column does not allow nulls. INSERT fails.");
    }
    // For the message near "FROM": syntax error, the text between the quotes that follow "near "
    // is taken, here FROM.
    if (auto p = m.find("near \""); p != std::string::npos && m.find("syntax error") != std::string::npos) {
        const auto q = m.find('"', p + 6);
        return syntaxError(m.substr(p + 6, q - p - 6));
    }
    if (m.find("incomplete input") != std::string::npos) return syntaxError("");
    if (m.find("integer overflow") != std::string::npos)
        return SqlError(8115, "Arithmetic overflow error converting expression to data type int.");
    return SqlError(50000, "The statement failed: " + m + ".");
}

std::filesystem::path Engine::Impl::fileOf(const std::string& database) const {
    // The file name is lowercased, so Sales and SALES share dataDir/sales.sqlite.
    return options.dataDir / (lower(database) + ".sqlite");
}

std::filesystem::path Engine::Impl::hostFileOf(const std::string& sqlPath) const {
    // A Windows path is matched without regard to letter case, as Windows does; the drive's
    // colon goes, and no part can climb out of the folder.
    const bool windows = sqlPath.find('\\') != std::string::npos || (sqlPath.size() > 1 && sqlPath[1] == ':');
    std::filesystem::path out = options.dataDir / "files";
    std::string part;
    auto add = [&] {
        if (!part.empty() && part != "." && part != "..") out /= windows ? lower(part) : part;
        part.clear();
    };
    for (char c : sqlPath) {
        if (c == '\\' || c == '/')
            add();
        else if (c != ':')
            part += c;
    }
    add();
    return out;
}

void Engine::Impl::configure(const std::string& schema) {
    // Each database file, main included, uses the WAL journal with synchronous writes off.
    exec("PRAGMA " + schema + ".journal_mode=WAL; PRAGMA " + schema + ".synchronous=OFF;");
}

// The SQLite schema of a database, attaching its file when needed.
std::string Engine::Impl::schemaOf(const std::string& database) {
    const std::string key = lower(database);
    // master is the main schema. Any other database is attached under its quoted lowercase name on
    // first use and remembered in attached, so later calls only quote the name.
    if (key == "master") return "main";
    if (attached.count(key) == 0) {
        Stmt a(db, "ATTACH DATABASE ? AS " + quoteIdent(key));
        a.bind(1, fileOf(database).string());
        if (!a.ok() || a.step() != SQLITE_DONE) fail(a.message());
        attached.insert(key);
        configure(quoteIdent(key));
    }
    return quoteIdent(key);
}

void Engine::Impl::createPerDatabaseTables(const std::string& schema) {
    std::string sql = kPerDatabaseTables;
    // The search resumes after the inserted schema, so the inserted text is never scanned again.
    for (std::string::size_type at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at + schema.size()))
        sql.replace(at, 2, schema);
    exec(sql);
}

void Engine::Impl::open() {
    // Order matters here: the handle, hook and tables must exist before findDatabase, createModel
    // and schemaOf query them. FULLMUTEX serialises the handle's use across threads, and a locked
    // file is retried for up to ten seconds.
    std::filesystem::create_directories(options.dataDir);
    const auto path = options.dataDir / "master.sqlite";
    if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
        throw std::runtime_error("cannot open " + path.string() + ": " + sqlite3_errmsg(db));
    sqlite3_busy_timeout(db, 10000);
    // The rows each INSERT, UPDATE and DELETE changes, for triggers, OUTPUT and rollback.
    sqlite3_preupdate_hook(db, &Impl::recordChange, this);
    configure("main");
    exec(kDatabasesTable);
    createPerDatabaseTables("main");
    // suser_sname returns its argument unchanged.
    sqlite3_create_function(db, "suser_sname", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                            [](sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_value(ctx, argv[0]); },
                            nullptr, nullptr);
    // master's catalogue row and its two file rows are written only when the row is absent, so a
    // reopen keeps them as they are.
    if (!findDatabase("master")) {
        exec("INSERT INTO main.__ts_databases(name, owner_sid, create_date, collation_name) VALUES('master', 'sa', datetime('now'), 'SQL_Latin1_General_CP1_CI_AS')");
        const std::string folder(kDefaultDataFolder);
        exec("INSERT INTO main.__ts_files VALUES('master', 1, 'master', " + quoteString(folder + "master.mdf") +
             ", '', '', 0), ('master', 2, 'mastlog', " + quoteString(folder + "mastlog.ldf") + ", '', '', 1)");
    }
    if (!findDatabase("model")) createModel();
    // The host folder that stands for the default data folder is created; the trailing "x" makes
    // parent_path give that folder itself.
    std::filesystem::create_directories(hostFileOf(std::string(kDefaultDataFolder) + "x").parent_path());
    // sa is always added, then each login from the options.
    addLogin("sa");
    for (const auto& login : options.logins) addLogin(login);
    Stmt all(db, "SELECT name FROM main.__ts_databases WHERE name <> 'master' COLLATE NOCASE");
    while (all.step() == SQLITE_ROW) schemaOf(all.text(0));
    // The sample database is seeded only when a row count is configured and no database named moks
    // exists yet.
    if (options.moksRows && !findDatabase("moks")) seed(*options.moksRows);
}

}  // namespace testserver
