// The statement interpreter: T-SQL statements run against SQLite files, one file per database.
#include "SqlEngine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <system_error>

#include "SqlLexer.h"

namespace testserver {

const std::string_view kDefaultDataFolder = "C:\\Program Files\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\MSSQL\\DATA\\";

namespace {

std::string quoteIdent(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string quoteString(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

bool validDatabaseName(std::string_view n) {
    if (n.empty() || n.size() > 100) return false;
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// A prepared SQLite statement that finalises itself.
class Stmt {
public:
    Stmt(sqlite3* db, const std::string& sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            message_ = sqlite3_errmsg(db);
            stmt_ = nullptr;
        }
    }
    ~Stmt() { sqlite3_finalize(stmt_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    const std::string& message() const { return message_; }
    sqlite3_stmt* get() const { return stmt_; }
    Stmt& bind(int i, std::string_view v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, long long v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code (message() tells).
    int step() {
        const int rc = sqlite3_step(stmt_);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) message_ = sqlite3_errmsg(db_);
        return rc;
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    long long integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string message_;
};

struct ObjectName {
    std::vector<std::string> parts;  // 1 to 3 parts; an empty part means "the default"
    std::string display() const {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += ".";
            out += parts[i];
        }
        return out;
    }
    const std::string& object() const { return parts.back(); }
    std::string schemaPart() const { return parts.size() >= 2 ? parts[parts.size() - 2] : std::string(); }
    std::string databasePart() const { return parts.size() >= 3 ? parts[parts.size() - 3] : std::string(); }
};

// Walks the tokens of one statement.
class Cursor {
public:
    explicit Cursor(const std::vector<Token>& t) : t_(t) {}
    bool atEnd() const { return i_ >= t_.size(); }
    std::size_t index() const { return i_; }
    const Token* peek(std::size_t k = 0) const { return i_ + k < t_.size() ? &t_[i_ + k] : nullptr; }
    const Token& next() {
        if (atEnd()) throw errorHere();
        return t_[i_++];
    }
    bool acceptWord(std::string_view w) {
        if (!atEnd() && t_[i_].isWord(w)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expectWord(std::string_view w) {
        if (!acceptWord(w)) throw errorHere();
    }
    bool acceptSymbol(std::string_view s) {
        if (!atEnd() && t_[i_].isSymbol(s)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expectSymbol(std::string_view s) {
        if (!acceptSymbol(s)) throw errorHere();
    }
    std::string name() {
        if (atEnd() || !t_[i_].isName()) throw errorHere();
        return t_[i_++].text;
    }
    ObjectName objectName() {
        ObjectName n;
        n.parts.push_back(name());
        while (acceptSymbol(".")) {
            if (!atEnd() && t_[i_].isSymbol(".")) {
                n.parts.emplace_back();
                continue;
            }
            n.parts.push_back(name());
        }
        if (n.parts.size() > 3) throw SqlError(117, "The object name '" + n.display() + "' contains more than the maximum number of prefixes. The maximum is 2.", 15, 1, true);
        return n;
    }
    void expectEnd() {
        if (!atEnd()) throw errorHere();
    }
    SqlError errorHere() const {
        if (t_.empty()) return syntaxError("");
        return syntaxError(i_ < t_.size() ? t_[i_].raw : t_.back().raw);
    }

private:
    const std::vector<Token>& t_;
    std::size_t i_ = 0;
};

// The database options that ALTER DATABASE ... SET records and sys.databases shows.
struct OptionValue {
    const char* word;  // nullptr: the option takes no value
    std::vector<std::pair<const char*, const char*>> columns;
};
struct DatabaseOption {
    const char* keyword;
    std::vector<OptionValue> values;
};

std::vector<OptionValue> onOff(const char* column) {
    return {{"ON", {{column, "1"}}}, {"OFF", {{column, "0"}}}};
}

const std::vector<DatabaseOption>& databaseOptions() {
    static const std::vector<DatabaseOption> options = {
        {"ANSI_NULL_DEFAULT", onOff("is_ansi_null_default_on")},
        {"ANSI_NULLS", onOff("is_ansi_nulls_on")},
        {"ANSI_PADDING", onOff("is_ansi_padding_on")},
        {"ANSI_WARNINGS", onOff("is_ansi_warnings_on")},
        {"ARITHABORT", onOff("is_arithabort_on")},
        {"AUTO_CLOSE", onOff("is_auto_close_on")},
        {"AUTO_CREATE_STATISTICS", onOff("is_auto_create_stats_on")},
        {"AUTO_SHRINK", onOff("is_auto_shrink_on")},
        {"AUTO_UPDATE_STATISTICS", onOff("is_auto_update_stats_on")},
        {"AUTO_UPDATE_STATISTICS_ASYNC", onOff("is_auto_update_stats_async_on")},
        {"CURSOR_CLOSE_ON_COMMIT", onOff("is_cursor_close_on_commit_on")},
        {"CURSOR_DEFAULT", {{"GLOBAL", {{"is_local_cursor_default", "0"}}}, {"LOCAL", {{"is_local_cursor_default", "1"}}}}},
        {"CONCAT_NULL_YIELDS_NULL", onOff("is_concat_null_yields_null_on")},
        {"NUMERIC_ROUNDABORT", onOff("is_numeric_roundabort_on")},
        {"QUOTED_IDENTIFIER", onOff("is_quoted_identifier_on")},
        {"RECURSIVE_TRIGGERS", onOff("is_recursive_triggers_on")},
        {"DISABLE_BROKER", {{nullptr, {{"is_broker_enabled", "0"}}}}},
        {"ENABLE_BROKER", {{nullptr, {{"is_broker_enabled", "1"}}}}},
        {"DATE_CORRELATION_OPTIMIZATION", onOff("is_date_correlation_on")},
        {"TRUSTWORTHY", onOff("is_trustworthy_on")},
        {"ALLOW_SNAPSHOT_ISOLATION",
         {{"ON", {{"snapshot_isolation_state", "1"}, {"snapshot_isolation_state_desc", "'ON'"}}},
          {"OFF", {{"snapshot_isolation_state", "0"}, {"snapshot_isolation_state_desc", "'OFF'"}}}}},
        {"READ_COMMITTED_SNAPSHOT", onOff("is_read_committed_snapshot_on")},
        {"PARAMETERIZATION", {{"SIMPLE", {{"is_parameterization_forced", "0"}}}, {"FORCED", {{"is_parameterization_forced", "1"}}}}},
        {"READ_WRITE", {{nullptr, {{"is_read_only", "0"}}}}},
        {"READ_ONLY", {{nullptr, {{"is_read_only", "1"}}}}},
        {"RECOVERY",
         {{"FULL", {{"recovery_model", "1"}, {"recovery_model_desc", "'FULL'"}}},
          {"BULK_LOGGED", {{"recovery_model", "2"}, {"recovery_model_desc", "'BULK_LOGGED'"}}},
          {"SIMPLE", {{"recovery_model", "3"}, {"recovery_model_desc", "'SIMPLE'"}}}}},
        {"MULTI_USER", {{nullptr, {{"user_access", "0"}, {"user_access_desc", "'MULTI_USER'"}}}}},
        {"SINGLE_USER", {{nullptr, {{"user_access", "1"}, {"user_access_desc", "'SINGLE_USER'"}}}}},
        {"RESTRICTED_USER", {{nullptr, {{"user_access", "2"}, {"user_access_desc", "'RESTRICTED_USER'"}}}}},
        {"PAGE_VERIFY",
         {{"NONE", {{"page_verify_option", "0"}, {"page_verify_option_desc", "'NONE'"}}},
          {"TORN_PAGE_DETECTION", {{"page_verify_option", "1"}, {"page_verify_option_desc", "'TORN_PAGE_DETECTION'"}}},
          {"CHECKSUM", {{"page_verify_option", "2"}, {"page_verify_option_desc", "'CHECKSUM'"}}}}},
        {"DB_CHAINING", onOff("is_db_chaining_on")},
    };
    return options;
}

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
CREATE TABLE IF NOT EXISTS main.__ts_files(database_name nvarchar(128) COLLATE NOCASE, fileid smallint,
  name nchar(128), filename nchar(260), size nvarchar(30), growth nvarchar(30), is_log bit);
)";

const char* kPerDatabaseTables = R"(CREATE TABLE IF NOT EXISTS %s.__ts_objects(
  object_id INTEGER PRIMARY KEY, name nvarchar(128) NOT NULL UNIQUE COLLATE NOCASE, type nvarchar(2) NOT NULL,
  type_desc nvarchar(60), parent_object_id int DEFAULT 0, base_object_name nvarchar(1035));
CREATE TABLE IF NOT EXISTS %s.__ts_indexes(object_id int NOT NULL, index_id int NOT NULL, name nvarchar(128),
  type tinyint, type_desc nvarchar(60), is_unique bit, is_primary_key bit, fill_factor tinyint,
  sqlite_name TEXT, PRIMARY KEY(object_id, index_id));
CREATE TABLE IF NOT EXISTS %s.__ts_users(name nvarchar(128) PRIMARY KEY COLLATE NOCASE);
)";

struct TableRef {
    std::string database;  // as recorded
    std::string schema;    // SQLite schema of the database
    std::string table;     // the table's name as stored
    std::string sql() const { return schema + "." + quoteIdent(table); }  // schema is already quoted
};

}  // namespace

struct Engine::Impl {
    EngineOptions options;
    sqlite3* db = nullptr;
    std::mutex mutex;
    std::map<int, std::string> sessionDatabases;
    std::set<std::string> attached;

    // ---- basic SQLite helpers ----

    [[noreturn]] void fail(const std::string& message, const TableRef* target = nullptr) {
        throw mapSqliteError(message, target);
    }

    void exec(const std::string& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            std::string m = err ? err : "unknown SQLite failure";
            sqlite3_free(err);
            fail(m);
        }
    }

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

    SqlError mapSqliteError(const std::string& m, const TableRef* target) {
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
        if (m.rfind("UNIQUE constraint failed: ", 0) == 0 && target) {
            const std::string pk = primaryKeyName(*target);
            if (!pk.empty())
                return SqlError(2627, "Violation of PRIMARY KEY constraint '" + pk + "'. Cannot insert duplicate key in object 'dbo." + target->table + "'.", 14);
            return SqlError(2601, "Cannot insert duplicate key row in object 'dbo." + target->table + "' with unique index.", 14);
        }
        if (m.rfind("NOT NULL constraint failed: ", 0) == 0) {
            std::string col = after("NOT NULL constraint failed: ");
            if (auto dot = col.rfind('.'); dot != std::string::npos) col = col.substr(dot + 1);
            const std::string table = target ? target->database + ".dbo." + target->table : std::string();
            return SqlError(515, "Cannot insert the value NULL into column '" + col + "', table '" + table + "'; column does not allow nulls. INSERT fails.");
        }
        if (auto p = m.find("near \""); p != std::string::npos && m.find("syntax error") != std::string::npos) {
            const auto q = m.find('"', p + 6);
            return syntaxError(m.substr(p + 6, q - p - 6));
        }
        if (m.find("incomplete input") != std::string::npos) return syntaxError("");
        if (m.find("integer overflow") != std::string::npos)
            return SqlError(8115, "Arithmetic overflow error converting expression to data type int.");
        return SqlError(50000, "The statement failed: " + m + ".");
    }

    // ---- databases ----

    std::filesystem::path fileOf(const std::string& database) const {
        return options.dataDir / (lower(database) + ".sqlite");
    }

    std::optional<std::string> findDatabase(std::string_view name) {
        Stmt q(db, "SELECT name FROM main.__ts_databases WHERE name = ? COLLATE NOCASE");
        q.bind(1, name);
        if (q.step() == SQLITE_ROW) return q.text(0);
        return std::nullopt;
    }

    void configure(const std::string& schema) {
        exec("PRAGMA " + schema + ".journal_mode=WAL; PRAGMA " + schema + ".synchronous=OFF;");
    }

    // The SQLite schema of a database, attaching its file when needed.
    std::string schemaOf(const std::string& database) {
        const std::string key = lower(database);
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

    void createPerDatabaseTables(const std::string& schema) {
        char buf[2048];
        std::snprintf(buf, sizeof buf, kPerDatabaseTables, schema.c_str(), schema.c_str(), schema.c_str());
        exec(buf);
    }

    void addDatabase(const std::string& name, const std::string& owner, const std::string& collation,
                     const std::vector<std::pair<std::string, std::string>>& dataFiles,
                     const std::vector<std::pair<std::string, std::string>>& logFiles) {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"})
            std::filesystem::remove(fileOf(name).string() + suffix, ec);
        Stmt ins(db, "INSERT INTO main.__ts_databases(name, owner_sid, create_date, collation_name) VALUES(?, ?, datetime('now'), ?)");
        ins.bind(1, name).bind(2, owner).bind(3, collation);
        if (ins.step() != SQLITE_DONE) fail(ins.message());
        int fileId = 1;
        auto addFiles = [&](const std::vector<std::pair<std::string, std::string>>& files, int isLog) {
            for (const auto& [logical, path] : files) {
                Stmt f(db, "INSERT INTO main.__ts_files VALUES(?, ?, ?, ?, '', '', ?)");
                f.bind(1, name).bind(2, fileId++).bind(3, logical).bind(4, path).bind(5, isLog);
                if (f.step() != SQLITE_DONE) fail(f.message());
            }
        };
        addFiles(dataFiles, 0);
        addFiles(logFiles, 1);
        createPerDatabaseTables(schemaOf(name));
    }

    void open() {
        std::filesystem::create_directories(options.dataDir);
        const auto path = options.dataDir / "master.sqlite";
        if (sqlite3_open_v2(path.string().c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open " + path.string() + ": " + sqlite3_errmsg(db));
        sqlite3_busy_timeout(db, 10000);
        configure("main");
        exec(kDatabasesTable);
        createPerDatabaseTables("main");
        sqlite3_create_function(db, "suser_sname", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                [](sqlite3_context* ctx, int, sqlite3_value** argv) { sqlite3_result_value(ctx, argv[0]); },
                                nullptr, nullptr);
        if (!findDatabase("master")) {
            exec("INSERT INTO main.__ts_databases(name, owner_sid, create_date, collation_name) VALUES('master', 'sa', datetime('now'), 'SQL_Latin1_General_CP1_CI_AS')");
            const std::string folder(kDefaultDataFolder);
            exec("INSERT INTO main.__ts_files VALUES('master', 1, 'master', " + quoteString(folder + "master.mdf") +
                 ", '', '', 0), ('master', 2, 'mastlog', " + quoteString(folder + "mastlog.ldf") + ", '', '', 1)");
        }
        Stmt all(db, "SELECT name FROM main.__ts_databases WHERE name <> 'master' COLLATE NOCASE");
        while (all.step() == SQLITE_ROW) schemaOf(all.text(0));
        if (options.moksRows && !findDatabase("moks")) seed(*options.moksRows);
    }

    void seed(long long rows) {
        std::string file = options.moksFile.empty() ? std::string(kDefaultDataFolder) + "moks.mdf" : options.moksFile;
        std::string folder = file.substr(0, file.find_last_of("\\/:") == std::string::npos ? 0 : file.find_last_of("\\/:") + 1);
        addDatabase("moks", "sa", "SQL_Latin1_General_CP1_CI_AS", {{"moks", file}}, {{"moks_log", folder + "moks_log.ldf"}});
        const std::string s = schemaOf("moks");
        exec("INSERT INTO " + s + ".__ts_users VALUES('moksuser')");
        Session seedSession;
        seedSession.database = "moks";
        createTable(seedSession, ObjectName{{"TBLPROTOKOLLSUMMENWT"}},
                    {{"SUMMEID", "int", true}, {"NAEHRWERTCD", "varchar(10)", true}, {"WERT", "float", false}},
                    KeyDef{"PK_TBLPROTOKOLLSUMMENWT", true, {"SUMMEID", "NAEHRWERTCD"}});
        static const char* codes[] = {"ENERC", "PROT", "FAT", "CHO", "FIBT", "NA", "K", "CA", "MG", "FE"};
        exec("BEGIN");
        Stmt ins(db, "INSERT INTO " + s + ".TBLPROTOKOLLSUMMENWT VALUES(?, ?, ?)");
        for (long long i = 0; i < rows; ++i) {
            sqlite3_bind_int64(ins.get(), 1, i / 10 + 1);
            sqlite3_bind_text(ins.get(), 2, codes[i % 10], -1, SQLITE_STATIC);
            if (i % 17 == 5)
                sqlite3_bind_null(ins.get(), 3);
            else
                sqlite3_bind_double(ins.get(), 3, static_cast<double>((i * 7919) % 100000) / 100.0);
            if (ins.step() != SQLITE_DONE) {
                const std::string m = ins.message();
                exec("ROLLBACK");
                fail(m);
            }
            sqlite3_reset(ins.get());
        }
        exec("COMMIT");
    }

    // ---- object resolution ----

    struct ObjectRow {
        long long id = 0;
        std::string name, type, base;
    };

    std::optional<ObjectRow> findObject(const std::string& schema, const std::string& name) {
        Stmt q(db, "SELECT object_id, name, type, base_object_name FROM " + schema + ".__ts_objects WHERE name = ? COLLATE NOCASE");
        q.bind(1, name);
        if (q.step() != SQLITE_ROW) return std::nullopt;
        return ObjectRow{q.integer(0), q.text(1), q.text(2), q.text(3)};
    }

    std::string primaryKeyName(const TableRef& t) {
        Stmt q(db, "SELECT i.name FROM " + t.schema + ".__ts_indexes i JOIN " + t.schema +
                       ".__ts_objects o ON o.object_id = i.object_id WHERE o.name = ? COLLATE NOCASE AND i.is_primary_key = 1");
        q.bind(1, t.table);
        return q.step() == SQLITE_ROW ? q.text(0) : std::string();
    }

    // The database a name refers to; nullopt when that database does not exist.
    std::optional<std::string> databaseOfName(const Session& s, const ObjectName& n) {
        const std::string d = n.databasePart();
        if (d.empty()) return findDatabase(s.database);
        return findDatabase(d);
    }

    bool schemaIsDbo(const ObjectName& n) {
        const std::string sc = n.schemaPart();
        return sc.empty() || iequals(sc, "dbo");
    }

    // A user table, directly or through a synonym.
    TableRef resolveTable(const Session& s, const ObjectName& n, bool followSynonym = true) {
        const auto database = databaseOfName(s, n);
        if (!database || !schemaIsDbo(n)) throw invalidObject(n.display());
        const std::string schema = schemaOf(*database);
        const auto obj = findObject(schema, n.object());
        if (!obj || (obj->type != "U" && obj->type != "SN") || (obj->type == "SN" && !followSynonym))
            throw invalidObject(n.display());
        if (obj->type == "U") return TableRef{*database, schema, obj->name};
        std::vector<Token> toks = tokenize(obj->base);
        Cursor c(toks);
        ObjectName base = c.objectName();
        Session inDb = s;
        inDb.database = *database;
        try {
            return resolveTable(inDb, base, false);
        } catch (const SqlError&) {
            throw SqlError(5313, "Synonym '" + obj->name + "' refers to an invalid object.", 16, 1, true);
        }
    }

    // A catalogue view as a subquery, or nullopt when the name is no catalogue view.
    std::optional<std::string> systemView(const Session& s, const ObjectName& n) {
        const std::string obj = lower(n.object());
        const std::string sc = lower(n.schemaPart());
        auto database = databaseOfName(s, n);
        if (!database) return std::nullopt;
        const std::string schema = schemaOf(*database);
        if (obj == "sysfiles" && (sc.empty() || sc == "dbo" || sc == "sys"))
            return "(SELECT fileid, name, filename, size, growth, is_log AS status FROM main.__ts_files WHERE database_name = " +
                   quoteString(*database) + " ORDER BY fileid)";
        if (sc != "sys") return std::nullopt;
        if (obj == "databases") return "(SELECT * FROM main.__ts_databases ORDER BY database_id)";
        if (obj == "database_files")
            return "(SELECT fileid AS file_id, is_log AS type, name, filename AS physical_name FROM main.__ts_files WHERE database_name = " +
                   quoteString(*database) + " ORDER BY fileid)";
        if (obj == "synonyms")
            return "(SELECT name, object_id, 1 AS schema_id, type, type_desc, base_object_name FROM " + schema +
                   ".__ts_objects WHERE type = 'SN')";
        if (obj == "objects")
            return "(SELECT name, object_id, 1 AS schema_id, parent_object_id, type, type_desc FROM " + schema + ".__ts_objects)";
        if (obj == "tables")
            return "(SELECT name, object_id, 1 AS schema_id, type, type_desc FROM " + schema + ".__ts_objects WHERE type = 'U')";
        if (obj == "indexes")
            return "(SELECT object_id, name, index_id, type, type_desc, is_unique, is_primary_key, fill_factor FROM " + schema +
                   ".__ts_indexes)";
        if (obj == "database_principals")
            return "(SELECT name, 'S' AS type, 'SQL_USER' AS type_desc FROM " + schema + ".__ts_users)";
        return std::nullopt;
    }

    std::string objectIdLiteral(const Session& s, const std::string& text) {
        std::vector<Token> toks = tokenize(text);
        Cursor c(toks);
        try {
            ObjectName n = c.objectName();
            auto database = databaseOfName(s, n);
            if (!database || !schemaIsDbo(n)) return "NULL";
            auto obj = findObject(schemaOf(*database), n.object());
            return obj ? std::to_string(obj->id) : "NULL";
        } catch (const SqlError&) {
            return "NULL";
        }
    }

    // ---- translation of queries to SQLite ----

    static bool isClauseWord(const Token& t) {
        static const char* words[] = {"where", "order", "group", "having", "join", "inner", "left", "right", "full",
                                      "cross", "on", "union", "set", "values", "select", "outer", "with", "option"};
        return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.isWord(w); });
    }

    std::string translate(const Session& s, const std::vector<Token>& toks, std::size_t from, const Params& params,
                          TableRef* firstTarget = nullptr) {
        std::string out;
        std::string limit;
        bool targetSet = false;
        auto emit = [&](const std::string& piece) {
            if (!out.empty()) out.push_back(' ');
            out += piece;
        };
        for (std::size_t i = from; i < toks.size(); ++i) {
            const Token& t = toks[i];
            const Token* prev = i > from ? &toks[i - 1] : nullptr;
            const bool objectPosition = prev && (prev->isWord("from") || prev->isWord("join") || prev->isWord("into") ||
                                                 prev->isWord("update") || (prev->isWord("delete") && !t.isWord("from")));
            if (objectPosition && t.isName()) {
                const bool deleteFrom = prev->isWord("from") && i >= from + 2 && toks[i - 2].isWord("delete");
                std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end());
                Cursor c(rest);
                ObjectName n = c.objectName();
                i += c.index() - 1;
                const Token* after = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
                const bool hasAlias = after && (after->isWord("as") || (after->isName() && !isClauseWord(*after)));
                const bool fromClause = prev->isWord("from") && !deleteFrom;
                if (auto view = systemView(s, n)) {
                    emit(*view + (hasAlias ? "" : " AS " + quoteIdent(n.object())));
                    continue;
                }
                TableRef ref = resolveTable(s, n);
                if (firstTarget && !targetSet) {
                    *firstTarget = ref;
                    targetSet = true;
                }
                emit(ref.sql());
                if ((fromClause || prev->isWord("join")) && !hasAlias) emit("AS " + quoteIdent(n.object()));
                continue;
            }
            if (t.isWord("top") && prev && (prev->isWord("select") || prev->isWord("distinct")) && i + 1 < toks.size()) {
                std::size_t j = i + 1;
                bool paren = toks[j].isSymbol("(");
                if (paren) ++j;
                if (j < toks.size() && toks[j].kind == Token::Kind::Number) {
                    limit = toks[j].text;
                    i = j + (paren ? 1 : 0);
                    continue;
                }
            }
            if (t.isWord("object_id") && i + 3 < toks.size() && toks[i + 1].isSymbol("(") &&
                toks[i + 2].kind == Token::Kind::String && toks[i + 3].isSymbol(")")) {
                emit(objectIdLiteral(s, toks[i + 2].text));
                i += 3;
                continue;
            }
            if (t.isWord("db_name") && i + 2 < toks.size() && toks[i + 1].isSymbol("(") && toks[i + 2].isSymbol(")")) {
                emit(quoteString(s.database));
                i += 2;
                continue;
            }
            switch (t.kind) {
                case Token::Kind::Quoted:
                    emit(quoteIdent(t.text));
                    break;
                case Token::Kind::String:
                    emit(quoteString(t.text));
                    break;
                case Token::Kind::Variable: {
                    const std::string v = lower(t.text);
                    if (v == "@@version") {
                        emit("'moks-testserver, a stand-in for Microsoft SQL Server'");
                    } else if (v == "@@servername") {
                        emit("'MOKSTEST'");
                    } else if (v == "@@spid") {
                        emit(std::to_string(s.id));
                    } else if (auto p = params.find(v); p != params.end()) {
                        emit(p->second);
                    } else {
                        throw SqlError(137, "Must declare the scalar variable \"" + t.text + "\".", 15, 2, true);
                    }
                    break;
                }
                case Token::Kind::Word:
                    if (t.isWord("isnull"))
                        emit("ifnull");
                    else if (t.isWord("len"))
                        emit("length");
                    else
                        emit(t.text);
                    break;
                default:
                    emit(t.text);
            }
        }
        if (!limit.empty()) emit("LIMIT " + limit);
        return out;
    }

    // ---- running queries ----

    static Column columnOf(sqlite3_stmt* st, int i) {
        Column c;
        std::string name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
        const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
            return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '#' || ch == '$' || ch == '@' || static_cast<unsigned char>(ch) >= 0x80;
        }) && !std::isdigit(static_cast<unsigned char>(name[0]));
        c.name = plain ? name : std::string();
        const char* decl = sqlite3_column_decltype(st, i);
        const std::string d = decl ? lower(decl) : std::string();
        auto lengthIn = [&](int fallback) {
            const auto p = d.find('(');
            if (p == std::string::npos) return fallback;
            const int n = std::atoi(d.c_str() + p + 1);
            return n > 0 && n <= 4000 ? n : 4000;
        };
        if (!d.empty()) {
            if (d.find("bigint") != std::string::npos) {
                c.type = ColType::BigInt;
            } else if (d.find("int") != std::string::npos || d == "bit") {
                c.type = ColType::Int;
            } else if (d.find("float") != std::string::npos || d.find("real") != std::string::npos ||
                       d.find("dec") != std::string::npos || d.find("numeric") != std::string::npos) {
                c.type = ColType::Float;
            } else if (d.rfind("nchar", 0) == 0 || d.rfind("char", 0) == 0) {
                c.type = ColType::NChar;
                c.length = lengthIn(1);
            } else {
                c.type = ColType::NVarChar;
                c.length = lengthIn(4000);
            }
            return c;
        }
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: {
                const long long v = sqlite3_column_int64(st, i);
                c.type = (v >= INT32_MIN && v <= INT32_MAX) ? ColType::Int : ColType::BigInt;
                break;
            }
            case SQLITE_FLOAT:
                c.type = ColType::Float;
                break;
            case SQLITE_NULL:
                c.type = ColType::Int;
                break;
            default:
                c.type = ColType::NVarChar;
                c.length = 4000;
        }
        return c;
    }

    static Value valueOf(sqlite3_stmt* st, int i, const Column& c) {
        const int type = sqlite3_column_type(st, i);
        if (type == SQLITE_NULL) return std::monostate{};
        switch (c.type) {
            case ColType::Int: {
                const long long v = sqlite3_column_int64(st, i);
                if (v < INT32_MIN || v > INT32_MAX)
                    throw SqlError(8115, "Arithmetic overflow error converting expression to data type int.");
                return static_cast<std::int64_t>(v);
            }
            case ColType::BigInt:
                return static_cast<std::int64_t>(sqlite3_column_int64(st, i));
            case ColType::Float:
                return sqlite3_column_double(st, i);
            default: {
                const auto* p = sqlite3_column_text(st, i);
                std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                if (c.type == ColType::NChar && static_cast<int>(v.size()) < c.length) v.resize(static_cast<std::size_t>(c.length), ' ');
                return v;
            }
        }
    }

    void runQuery(const std::string& sql, ResultSink& sink) {
        Stmt q(db, sql);
        if (!q.ok()) fail(q.message());
        const int n = sqlite3_column_count(q.get());
        int rc = q.step();
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(q.message());
        std::vector<Column> cols;
        for (int i = 0; i < n; ++i) cols.push_back(columnOf(q.get(), i));
        sink.columns(cols);
        std::int64_t count = 0;
        std::vector<Value> values(static_cast<std::size_t>(n));
        while (rc == SQLITE_ROW) {
            for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = valueOf(q.get(), i, cols[static_cast<std::size_t>(i)]);
            sink.row(values);
            ++count;
            rc = q.step();
        }
        if (rc != SQLITE_DONE) fail(q.message());
        sink.statementDone(curcmd::Select, true, count);
    }

    void runChange(const std::string& sql, const TableRef* target, std::uint16_t cmd, ResultSink& sink) {
        Stmt q(db, sql);
        if (!q.ok()) fail(q.message(), target);
        if (q.step() != SQLITE_DONE) fail(q.message(), target);
        sink.statementDone(cmd, true, sqlite3_changes64(db));
    }

    // ---- DDL ----

    struct ColumnDef {
        std::string name, type;
        bool notNull = false;
    };
    struct KeyDef {
        std::string name;
        bool clustered = true;
        std::vector<std::string> columns;
    };

    long long nextObjectId(const std::string& schema) {
        Stmt q(db, "SELECT coalesce(max(object_id), 1133247000) + 92 FROM " + schema + ".__ts_objects");
        q.step();
        return q.integer(0);
    }

    long long addObject(const std::string& schema, const std::string& name, const std::string& type,
                        const std::string& typeDesc, long long parent, const std::string& base) {
        const long long id = nextObjectId(schema);
        Stmt q(db, "INSERT INTO " + schema + ".__ts_objects VALUES(?, ?, ?, ?, ?, ?)");
        q.bind(1, id).bind(2, name).bind(3, type).bind(4, typeDesc).bind(5, parent);
        if (base.empty())
            sqlite3_bind_null(q.get(), 6);
        else
            q.bind(6, base);
        if (q.step() != SQLITE_DONE) fail(q.message());
        return id;
    }

    void addIndexRow(const std::string& schema, long long objectId, long long indexId, const std::optional<std::string>& name,
                     bool clustered, bool unique, bool primary, const std::string& sqliteName) {
        Stmt q(db, "INSERT OR REPLACE INTO " + schema + ".__ts_indexes VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?)");
        q.bind(1, objectId).bind(2, indexId);
        if (name)
            q.bind(3, *name);
        else
            sqlite3_bind_null(q.get(), 3);
        const bool heap = !name;
        q.bind(4, heap ? 0LL : clustered ? 1LL : 2LL);
        q.bind(5, heap ? "HEAP" : clustered ? "CLUSTERED" : "NONCLUSTERED");
        q.bind(6, unique ? 1LL : 0LL).bind(7, primary ? 1LL : 0LL).bind(8, sqliteName);
        if (q.step() != SQLITE_DONE) fail(q.message());
    }

    std::string databaseForCreate(const Session& s, const ObjectName& n) {
        auto database = databaseOfName(s, n);
        if (!database)
            throw SqlError(2760, "The specified schema name \"" + n.schemaPart() + "\" either does not exist or you do not have permission to use it.");
        if (!schemaIsDbo(n))
            throw SqlError(2760, "The specified schema name \"" + n.schemaPart() + "\" either does not exist or you do not have permission to use it.");
        return *database;
    }

    void createTable(const Session& s, const ObjectName& n, const std::vector<ColumnDef>& cols, const std::optional<KeyDef>& key) {
        const std::string database = databaseForCreate(s, n);
        const std::string schema = schemaOf(database);
        if (findObject(schema, n.object()))
            throw SqlError(2714, "There is already an object named '" + n.object() + "' in the database.");
        if (key && findObject(schema, key->name)) {
            throw SqlError(2714, "There is already an object named '" + key->name + "' in the database.");
        }
        std::string ddl = "CREATE TABLE " + schema + "." + quoteIdent(n.object()) + " (";
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (i) ddl += ", ";
            ddl += quoteIdent(cols[i].name) + " " + cols[i].type + (cols[i].notNull ? " NOT NULL" : "");
        }
        if (key) {
            ddl += ", PRIMARY KEY (";
            for (std::size_t i = 0; i < key->columns.size(); ++i) {
                if (i) ddl += ", ";
                const auto found = std::find_if(cols.begin(), cols.end(), [&](const ColumnDef& c) { return iequals(c.name, key->columns[i]); });
                if (found == cols.end())
                    throw SqlError(1911, "Column name '" + key->columns[i] + "' does not exist in the target table or view.");
                if (!found->notNull)
                    throw SqlError(8111, "Cannot define PRIMARY KEY constraint on nullable column in table '" + n.object() + "'.");
                ddl += quoteIdent(key->columns[i]);
            }
            ddl += ")";
        }
        ddl += ")";
        atomically("create_table", [&] {
            exec(ddl);
            const long long id = addObject(schema, n.object(), "U", "USER_TABLE", 0, "");
            if (key) {
                addObject(schema, key->name, "PK", "PRIMARY_KEY_CONSTRAINT", id, "");
                addIndexRow(schema, id, key->clustered ? 1 : 2, key->name, key->clustered, true, true,
                            "sqlite_autoindex_" + n.object() + "_1");
            }
            if (!key || !key->clustered) addIndexRow(schema, id, 0, std::nullopt, false, false, false, "");
        });
    }

    static std::string sqlType(Cursor& c) {
        const Token& t = c.next();
        if (t.kind != Token::Kind::Word && t.kind != Token::Kind::Quoted) throw syntaxError(t.raw);
        const std::string base = lower(t.text);
        static const char* fixed[] = {"int", "integer", "bigint", "smallint", "tinyint", "bit", "real", "datetime", "date"};
        static const char* sized[] = {"varchar", "nvarchar", "char", "nchar"};
        if (base == "float") {
            if (c.acceptSymbol("(")) {
                c.next();
                c.expectSymbol(")");
            }
            return "float";
        }
        if (base == "decimal" || base == "numeric") {
            std::string out = base;
            if (c.acceptSymbol("(")) {
                out += "(" + c.next().text;
                if (c.acceptSymbol(",")) out += "," + c.next().text;
                c.expectSymbol(")");
                out += ")";
            }
            return out;
        }
        if (std::any_of(std::begin(fixed), std::end(fixed), [&](const char* f) { return base == f; }))
            return base == "integer" ? "int" : base;
        if (std::any_of(std::begin(sized), std::end(sized), [&](const char* f) { return base == f; })) {
            std::string len = "1";
            if (c.acceptSymbol("(")) {
                const Token& l = c.next();
                if (!(l.kind == Token::Kind::Number || l.isWord("max"))) throw syntaxError(l.raw);
                len = lower(l.text);
                c.expectSymbol(")");
            }
            return base + "(" + len + ")";
        }
        throw SqlError(2715, "Column, parameter, or variable #1: Cannot find data type " + t.text + ".");
    }

    static void skipWithOptions(Cursor& c, bool checkIndexOptions) {
        if (!c.acceptWord("with")) return;
        c.expectSymbol("(");
        static const char* known[] = {"fillfactor", "ignore_dup_key", "statistics_norecompute", "allow_row_locks",
                                      "allow_page_locks", "maxdop", "pad_index", "sort_in_tempdb", "drop_existing",
                                      "online", "data_compression", "optimize_for_sequential_key"};
        do {
            const Token& opt = c.next();
            if (checkIndexOptions && !std::any_of(std::begin(known), std::end(known), [&](const char* k) { return opt.isWord(k); }))
                throw SqlError(155, "'" + opt.text + "' is not a recognized CREATE INDEX option.", 15, 1, true);
            c.expectSymbol("=");
            c.next();
        } while (c.acceptSymbol(","));
        c.expectSymbol(")");
    }

    static void skipOnFilegroup(Cursor& c) {
        if (c.acceptWord("on")) c.name();
    }

    static std::vector<std::string> columnList(Cursor& c, bool allowOrder) {
        std::vector<std::string> out;
        c.expectSymbol("(");
        do {
            out.push_back(c.name());
            if (allowOrder && !c.acceptWord("asc")) c.acceptWord("desc");
        } while (c.acceptSymbol(","));
        c.expectSymbol(")");
        return out;
    }

    std::function<void(ResultSink&)> parseCreateTable(Session& s, Cursor& c) {
        const ObjectName n = c.objectName();
        c.expectSymbol("(");
        std::vector<ColumnDef> cols;
        std::optional<KeyDef> key;
        auto keyClause = [&](std::string name) {
            c.expectWord("primary");
            c.expectWord("key");
            KeyDef k;
            k.name = std::move(name);
            if (c.acceptWord("nonclustered"))
                k.clustered = false;
            else
                c.acceptWord("clustered");
            return k;
        };
        do {
            if (c.peek() && (c.peek()->isWord("constraint") || c.peek()->isWord("primary"))) {
                std::string cname;
                if (c.acceptWord("constraint")) cname = c.name();
                KeyDef k = keyClause(cname);
                k.columns = columnList(c, true);
                skipWithOptions(c, true);
                skipOnFilegroup(c);
                if (key) throw SqlError(8110, "Cannot add multiple PRIMARY KEY constraints to table '" + n.object() + "'.");
                key = std::move(k);
                continue;
            }
            ColumnDef col;
            col.name = c.name();
            col.type = sqlType(c);
            for (;;) {
                if (c.acceptWord("not")) {
                    c.expectWord("null");
                    col.notNull = true;
                } else if (c.acceptWord("null")) {
                    col.notNull = false;
                } else if (c.peek() && (c.peek()->isWord("primary") || c.peek()->isWord("constraint"))) {
                    std::string cname;
                    if (c.acceptWord("constraint")) cname = c.name();
                    KeyDef k = keyClause(cname);
                    k.columns = {col.name};
                    col.notNull = true;
                    if (key) throw SqlError(8110, "Cannot add multiple PRIMARY KEY constraints to table '" + n.object() + "'.");
                    key = std::move(k);
                } else {
                    break;
                }
            }
            if (std::any_of(cols.begin(), cols.end(), [&](const ColumnDef& x) { return iequals(x.name, col.name); }))
                throw SqlError(2705, "Column names in each table must be unique. Column name '" + col.name + "' in table '" + n.object() + "' is specified more than once.");
            cols.push_back(std::move(col));
        } while (c.acceptSymbol(","));
        c.expectSymbol(")");
        skipOnFilegroup(c);
        c.expectEnd();
        if (key && key->name.empty()) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(std::hash<std::string>{}(lower(n.object()))));
            key->name = "PK__" + n.object().substr(0, 8) + "__" + buf;
        }
        return [this, &s, n, cols, key](ResultSink& sink) {
            createTable(s, n, cols, key);
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> parseCreateIndex(Session& s, Cursor& c, bool unique, bool clustered) {
        const std::string name = c.name();
        c.expectWord("on");
        const ObjectName table = c.objectName();
        std::vector<std::string> cols = columnList(c, true);
        std::vector<std::string> include;
        if (c.acceptWord("include")) include = columnList(c, false);
        skipWithOptions(c, true);
        skipOnFilegroup(c);
        c.expectEnd();
        return [this, &s, name, table, cols, include, unique, clustered](ResultSink& sink) {
            const TableRef ref = resolveTable(s, table, false);
            const long long id = findObject(ref.schema, ref.table)->id;
            {
                Stmt dup(db, "SELECT 1 FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND name = ? COLLATE NOCASE");
                dup.bind(1, id).bind(2, name);
                if (dup.step() == SQLITE_ROW)
                    throw SqlError(1913, "The operation failed because an index or statistics with name '" + name + "' already exists on table '" + ref.table + "'.");
            }
            if (clustered) {
                Stmt cl(db, "SELECT name FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND type = 1");
                cl.bind(1, id);
                if (cl.step() == SQLITE_ROW)
                    throw SqlError(1902, "Cannot create more than one clustered index on table '" + table.display() + "'. Drop the existing clustered index '" + cl.text(0) + "' before creating another.");
            }
            std::vector<std::string> tableCols;
            {
                Stmt info(db, "SELECT name FROM " + ref.schema + ".pragma_table_info(" + quoteString(ref.table) + ")");
                while (info.step() == SQLITE_ROW) tableCols.push_back(info.text(0));
            }
            std::string ddl = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + ref.schema + "." +
                              quoteIdent(ref.table + "$" + name) + " ON " + quoteIdent(ref.table) + " (";
            std::vector<std::string> all = cols;
            for (const auto& inc : include) {
                if (std::none_of(all.begin(), all.end(), [&](const std::string& x) { return iequals(x, inc); })) all.push_back(inc);
            }
            for (std::size_t i = 0; i < all.size(); ++i) {
                if (std::none_of(tableCols.begin(), tableCols.end(), [&](const std::string& x) { return iequals(x, all[i]); }))
                    throw SqlError(1911, "Column name '" + all[i] + "' does not exist in the target table or view.");
                ddl += (i ? ", " : "") + quoteIdent(all[i]);
            }
            ddl += ")";
            long long indexId = 1;
            if (!clustered) {
                Stmt mx(db, "SELECT max(max(index_id), 1) + 1 FROM " + ref.schema + ".__ts_indexes WHERE object_id = ?");
                mx.bind(1, id);
                mx.step();
                indexId = mx.integer(0);
            }
            atomically("create_index", [&] {
                exec(ddl);
                if (clustered) {
                    Stmt del(db, "DELETE FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND index_id = 0");
                    del.bind(1, id);
                    del.step();
                }
                addIndexRow(ref.schema, id, indexId, name, clustered, unique, false, ref.table + "$" + name);
            });
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> parseCreateDatabase(Session& s, Cursor& c) {
        const std::string name = c.name();
        using Files = std::vector<std::pair<std::string, std::string>>;
        Files data, log;
        auto fileSpecs = [&](Files& into) {
            do {
                c.expectSymbol("(");
                std::string logical, path;
                do {
                    const Token& key = c.next();
                    c.expectSymbol("=");
                    std::string value;
                    while (c.peek() && !c.peek()->isSymbol(",") && !c.peek()->isSymbol(")")) value += c.next().text;
                    if (key.isWord("name"))
                        logical = value;
                    else if (key.isWord("filename"))
                        path = value;
                    else if (!(key.isWord("size") || key.isWord("maxsize") || key.isWord("filegrowth")))
                        throw syntaxError(key.raw);
                } while (c.acceptSymbol(","));
                c.expectSymbol(")");
                if (path.empty()) throw syntaxError(")");
                into.emplace_back(logical, path);
            } while (c.acceptSymbol(","));
        };
        if (c.acceptWord("on")) {
            c.acceptWord("primary");
            fileSpecs(data);
        }
        if (c.acceptWord("log")) {
            c.expectWord("on");
            fileSpecs(log);
        }
        std::string collation = "SQL_Latin1_General_CP1_CI_AS";
        if (c.acceptWord("collate")) collation = c.name();
        c.expectEnd();
        return [this, &s, name, data, log, collation](ResultSink& sink) mutable {
            if (findDatabase(name))
                throw SqlError(1801, "Database '" + name + "' already exists. Choose a different database name.");
            if (!validDatabaseName(name))
                throw SqlError(50000, "Database name '" + name + "' is not supported by this server: use letters, digits and '_'.");
            const std::string folder(kDefaultDataFolder);
            if (data.empty()) data.emplace_back(name, folder + name + ".mdf");
            if (log.empty()) log.emplace_back(name + "_log", folder + name + "_log.ldf");
            for (const auto& files : {data, log}) {
                for (const auto& f : files) {
                    Stmt q(db, "SELECT 1 FROM main.__ts_files WHERE trim(filename) = ? COLLATE NOCASE");
                    q.bind(1, f.second);
                    if (q.step() == SQLITE_ROW)
                        throw SqlError(5170, "Cannot create file '" + f.second + "' because it already exists. Change the file path or the file name, and retry the operation.");
                }
            }
            addDatabase(name, s.login.empty() ? "sa" : s.login, collation, data, log);
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> parseAlterDatabase(Cursor& c) {
        const std::string name = c.name();
        c.expectWord("set");
        std::vector<std::pair<const char*, const char*>> changes;
        do {
            const Token& opt = c.next();
            const auto& options = databaseOptions();
            const auto o = std::find_if(options.begin(), options.end(), [&](const DatabaseOption& d) { return opt.isWord(d.keyword); });
            if (o == options.end()) throw syntaxError(opt.raw);
            const OptionValue* chosen = nullptr;
            if (o->values.size() == 1 && o->values[0].word == nullptr) {
                chosen = &o->values[0];
            } else {
                const Token& v = c.next();
                for (const auto& ov : o->values) {
                    if (ov.word && v.isWord(ov.word)) chosen = &ov;
                }
                if (!chosen) throw syntaxError(v.raw);
            }
            changes.insert(changes.end(), chosen->columns.begin(), chosen->columns.end());
        } while (c.acceptSymbol(","));
        if (c.acceptWord("with")) {
            while (!c.atEnd()) c.next();
        }
        c.expectEnd();
        return [this, name, changes](ResultSink& sink) {
            auto database = findDatabase(name);
            if (!database)
                throw SqlError(5011, "User does not have permission to alter database '" + name + "', the database does not exist, or the database is not in a state that allows access checks.", 14);
            std::string sql = "UPDATE main.__ts_databases SET ";
            for (std::size_t i = 0; i < changes.size(); ++i) sql += (i ? ", " : "") + std::string(changes[i].first) + " = " + changes[i].second;
            sql += " WHERE name = " + quoteString(*database);
            exec(sql);
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> dropObject(Session& s, Cursor& c, bool synonym) {
        std::vector<ObjectName> names;
        bool ifExists = false;
        if (c.acceptWord("if")) {
            c.expectWord("exists");
            ifExists = true;
        }
        do {
            names.push_back(c.objectName());
        } while (c.acceptSymbol(","));
        c.expectEnd();
        return [this, &s, names, synonym, ifExists](ResultSink& sink) {
            for (const ObjectName& n : names) {
                const std::string what = synonym ? "synonym" : "table";
                auto database = databaseOfName(s, n);
                std::optional<ObjectRow> obj;
                std::string schema;
                if (database && schemaIsDbo(n)) {
                    schema = schemaOf(*database);
                    obj = findObject(schema, n.object());
                }
                if (!obj || obj->type != (synonym ? "SN" : "U")) {
                    if (ifExists) continue;
                    throw SqlError(3701, "Cannot drop the " + what + " '" + n.display() + "', because it does not exist or you do not have permission.", 11);
                }
                atomically("drop_object", [&] {
                    if (!synonym) exec("DROP TABLE " + schema + "." + quoteIdent(obj->name));
                    const std::string id = std::to_string(obj->id);
                    exec("DELETE FROM " + schema + ".__ts_indexes WHERE object_id = " + id + "; DELETE FROM " + schema +
                         ".__ts_objects WHERE object_id = " + id + " OR parent_object_id = " + id);
                });
            }
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> dropDatabase(Session& s, Cursor& c) {
        std::vector<std::string> names;
        do {
            names.push_back(c.name());
        } while (c.acceptSymbol(","));
        c.expectEnd();
        return [this, &s, names](ResultSink& sink) {
            for (const auto& name : names) {
                auto database = findDatabase(name);
                if (!database)
                    throw SqlError(3701, "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.", 11);
                if (iequals(*database, "master"))
                    throw SqlError(3708, "Cannot drop the database '" + *database + "' because it is a system database.");
                for (const auto& [id, current] : sessionDatabases) {
                    if (iequals(current, *database) || (id == s.id && iequals(s.database, *database)))
                        throw SqlError(3702, "Cannot drop database \"" + *database + "\" because it is currently in use.");
                }
                const std::string key = lower(*database);
                if (attached.erase(key)) exec("DETACH DATABASE " + quoteIdent(key));
                Stmt del(db, "DELETE FROM main.__ts_files WHERE database_name = ?");
                del.bind(1, *database);
                del.step();
                Stmt deldb(db, "DELETE FROM main.__ts_databases WHERE name = ?");
                deldb.bind(1, *database);
                deldb.step();
                std::error_code ec;
                for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(fileOf(*database).string() + suffix, ec);
            }
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> parseCreateSynonym(Session& s, Cursor& c) {
        const ObjectName n = c.objectName();
        c.expectWord("for");
        const ObjectName base = c.objectName();
        c.expectEnd();
        std::string baseText;
        for (std::size_t i = 0; i < base.parts.size(); ++i) baseText += (i ? "." : "") + std::string(base.parts[i].empty() ? "" : "[" + base.parts[i] + "]");
        return [this, &s, n, baseText](ResultSink& sink) {
            const std::string database = databaseForCreate(s, n);
            const std::string schema = schemaOf(database);
            if (findObject(schema, n.object()))
                throw SqlError(2714, "There is already an object named '" + n.object() + "' in the database.");
            addObject(schema, n.object(), "SN", "SYNONYM", 0, baseText);
            sink.statementDone(0, false, 0);
        };
    }

    std::function<void(ResultSink&)> parseExec(Session& s, Cursor& c) {
        ObjectName proc = c.objectName();
        std::vector<std::string> args;
        while (!c.atEnd()) {
            if (c.peek()->kind == Token::Kind::Variable && c.peek(1) && c.peek(1)->isSymbol("=")) {
                c.next();
                c.next();
            }
            const Token& v = c.next();
            if (v.kind != Token::Kind::String && v.kind != Token::Kind::Number && !v.isWord("null")) throw syntaxError(v.raw);
            args.push_back(v.isWord("null") ? std::string() : v.text);
            if (!c.acceptSymbol(",")) break;
        }
        c.expectEnd();
        const std::string name = lower(proc.object());
        return [this, &s, name, proc, args](ResultSink& sink) {
            const std::string schema = schemaOf(s.database);
            if (name == "sp_change_users_login") {
                if (args.empty() || !(iequals(args[0], "auto_fix") || iequals(args[0], "report") || iequals(args[0], "update_one")))
                    throw SqlError(15600, "An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'.");
                if (iequals(args[0], "auto_fix") && args.size() >= 2) {
                    Stmt q(db, "SELECT 1 FROM " + schema + ".__ts_users WHERE name = ?");
                    q.bind(1, args[1]);
                    if (q.step() == SQLITE_ROW) {
                        sink.info(15295, "The row for user '" + args[1] + "' will be fixed by updating its login link to a login already in existence.");
                        sink.info(15293, "The number of orphaned users fixed by updating users was 1.");
                        sink.info(15294, "The number of orphaned users fixed by adding new logins and then updating users was 0.");
                    }
                }
                sink.statementDone(0, false, 0);
                return;
            }
            if (name == "sp_changedbowner") {
                if (args.empty() || args[0].empty())
                    throw SqlError(201, "Procedure or function 'sp_changedbowner' expects parameter '@loginame', which was not supplied.");
                if (iequals(s.database, "master"))
                    throw SqlError(15109, "Cannot change the owner of the master, model, tempdb or distribution database.");
                Stmt q(db, "SELECT 1 FROM " + schema + ".__ts_users WHERE name = ?");
                q.bind(1, args[0]);
                if (q.step() == SQLITE_ROW)
                    throw SqlError(15110, "The proposed new database owner is already a user or aliased in the database.");
                Stmt u(db, "UPDATE main.__ts_databases SET owner_sid = ? WHERE name = ? COLLATE NOCASE");
                u.bind(1, args[0]).bind(2, s.database);
                if (u.step() != SQLITE_DONE) fail(u.message());
                sink.statementDone(0, false, 0);
                return;
            }
            throw SqlError(2812, "Could not find stored procedure '" + proc.display() + "'.", 16, 62, true);
        };
    }

    std::function<void(ResultSink&)> parseStatement(Session& s, const std::vector<Token>& toks, const Params& params) {
        Cursor c(toks);
        const Token& first = c.next();
        if (first.isWord("use")) {
            const std::string name = c.name();
            c.expectEnd();
            return [this, &s, name](ResultSink& sink) {
                auto database = findDatabase(name);
                if (!database)
                    throw SqlError(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.", 16, 1, true);
                const std::string old = s.database;
                s.database = *database;
                sessionDatabases[s.id] = *database;
                sink.databaseChanged(old, *database);
                sink.statementDone(0, false, 0);
            };
        }
        if (first.isWord("set")) {
            if (c.atEnd() || !c.peek()->isName()) throw c.errorHere();
            return [](ResultSink& sink) { sink.statementDone(0, false, 0); };
        }
        if (first.isWord("print")) {
            const Token& v = c.next();
            c.expectEnd();
            const std::string text = v.text;
            return [text](ResultSink& sink) {
                sink.info(0, text);
                sink.statementDone(0, false, 0);
            };
        }
        if (first.isWord("exec") || first.isWord("execute")) return parseExec(s, c);
        if (first.isWord("create")) {
            if (c.acceptWord("database")) return parseCreateDatabase(s, c);
            if (c.acceptWord("table")) return parseCreateTable(s, c);
            if (c.acceptWord("synonym")) return parseCreateSynonym(s, c);
            const bool unique = c.acceptWord("unique");
            bool clustered = false;
            if (c.acceptWord("clustered"))
                clustered = true;
            else
                c.acceptWord("nonclustered");
            c.expectWord("index");
            return parseCreateIndex(s, c, unique, clustered);
        }
        if (first.isWord("alter")) {
            c.expectWord("database");
            return parseAlterDatabase(c);
        }
        if (first.isWord("drop")) {
            if (c.acceptWord("table")) return dropObject(s, c, false);
            if (c.acceptWord("synonym")) return dropObject(s, c, true);
            if (c.acceptWord("database")) return dropDatabase(s, c);
            throw c.errorHere();
        }
        if (first.isWord("select")) {
            return [this, &s, toks, params](ResultSink& sink) { runQuery(translate(s, toks, 0, params), sink); };
        }
        if (first.isWord("insert") || first.isWord("update") || first.isWord("delete")) {
            const std::uint16_t cmd = first.isWord("insert") ? curcmd::Insert : first.isWord("update") ? curcmd::Update : curcmd::Delete;
            std::vector<Token> fixed = toks;
            if (first.isWord("insert") && toks.size() > 1 && !toks[1].isWord("into")) {
                Token into = toks[0];
                into.text = into.raw = "INTO";
                fixed.insert(fixed.begin() + 1, into);
            }
            if (first.isWord("delete") && toks.size() > 1 && !toks[1].isWord("from")) {
                Token from = toks[0];
                from.text = from.raw = "FROM";
                fixed.insert(fixed.begin() + 1, from);
            }
            return [this, &s, fixed, params, cmd](ResultSink& sink) {
                TableRef target;
                const std::string sql = translate(s, fixed, 0, params, &target);
                runChange(sql, &target, cmd, sink);
            };
        }
        throw syntaxError(first.raw);
    }

    void execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params) {
        std::vector<StatementTokens> statements;
        std::vector<std::function<void(ResultSink&)>> actions;
        try {
            statements = splitStatements(batch);
            for (const auto& st : statements) actions.push_back(parseStatement(s, st.tokens, params));
        } catch (const SqlError& e) {
            sink.error(e, 1);
            return;
        }
        for (std::size_t i = 0; i < statements.size(); ++i) {
            const std::string text = lower(statements[i].text);
            const auto rule = std::find_if(options.failRules.begin(), options.failRules.end(),
                                           [&](const FailRule& r) { return text.find(lower(r.text)) != std::string::npos; });
            try {
                if (rule != options.failRules.end()) throw SqlError(rule->number, rule->message, 16);
                actions[i](sink);
            } catch (const SqlError& e) {
                sink.error(e, statements[i].line);
                if (e.endsBatch) return;
            }
        }
    }
};

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    try {
        impl_->open();
    } catch (const SqlError& e) {
        throw std::runtime_error(e.what());
    }
}

Engine::~Engine() {
    if (impl_->db) sqlite3_close_v2(impl_->db);
}

void Engine::openSession(Session& s) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessionDatabases[s.id] = s.database;
}

void Engine::closeSession(const Session& s) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessionDatabases.erase(s.id);
}

void Engine::execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->execute(s, batch, sink, params);
}

std::optional<std::string> Engine::findDatabase(std::string_view name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->findDatabase(name);
}

void Engine::seedMoks(long long rows) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    try {
        impl_->seed(rows);
    } catch (const SqlError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace testserver
