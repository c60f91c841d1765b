// Databases and the objects in them: CREATE/ALTER/DROP DATABASE, name resolution, the catalogue
// views, and the seeded moks.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>

namespace testserver {

namespace {

bool validDatabaseName(std::string_view n) {
    if (n.empty() || n.size() > 100) return false;
    if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
    return std::all_of(n.begin(), n.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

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

}  // namespace

std::optional<std::string> Engine::Impl::findDatabase(std::string_view name) {
    Stmt q(db, "SELECT name FROM main.__ts_databases WHERE name = ? COLLATE NOCASE");
    q.bind(1, name);
    if (q.step() == SQLITE_ROW) return q.text(0);
    return std::nullopt;
}

void Engine::Impl::addDatabase(const std::string& name, const std::string& owner, const std::string& collation,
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

void Engine::Impl::seed(long long rows) {
    std::string file = options.moksFile.empty() ? std::string(kDefaultDataFolder) + "moks.mdf" : options.moksFile;
    std::string folder = file.substr(0, file.find_last_of("\\/:") == std::string::npos ? 0 : file.find_last_of("\\/:") + 1);
    // Further data files are numbered after the log file, as ALTER DATABASE ADD FILE numbers
    // them, but recorded first: SQL Server lists files in no order unless asked, and a query that
    // takes the first row without ORDER BY file_id meets one of them here.
    int fileId = 3;
    for (const std::string& extra : options.moksDataFiles) {
        Stmt f(db, "INSERT INTO main.__ts_files VALUES('moks', ?, ?, ?, '', '', 0)");
        f.bind(1, static_cast<long long>(fileId)).bind(2, "moks_" + std::to_string(fileId)).bind(3, extra);
        if (f.step() != SQLITE_DONE) fail(f.message());
        ++fileId;
    }
    addDatabase("moks", "sa", options.moksCollation, {{"moks", file}}, {{"moks_log", folder + "moks_log.ldf"}});
    std::vector<std::string> paths = {file, folder + "moks_log.ldf"};
    paths.insert(paths.end(), options.moksDataFiles.begin(), options.moksDataFiles.end());
    for (const std::string& path : paths) {
        std::filesystem::create_directories(hostFileOf(path).parent_path());
        std::ofstream(hostFileOf(path)).put('\0');
    }
    const std::string s = schemaOf("moks");
    exec("INSERT INTO " + s + ".__ts_users VALUES('moksuser')");
    // The server login of that user; it has no password, so it cannot log in unless one is given.
    if (options.moksLogin) addLogin("moksuser");
    // The shapes other than the application's are the ones a restructuring run cannot take.
    const std::string& shape = options.moksShape;
    std::vector<ColumnDef> columns = {{"SUMMEID", "int", true, ""},
                                      {"NAEHRWERTCD", shape == "wide-code" ? "varchar(20)" : "varchar(10)", true, ""},
                                      {"WERT", "float", false, ""}};
    if (shape == "extra-column") columns.push_back({"BEMERKUNG", "varchar(40)", false, ""});
    std::optional<KeyDef> key = KeyDef{"PK_TBLPROTOKOLLSUMMENWT", true, {"SUMMEID", "NAEHRWERTCD"}};
    if (shape == "duplicates") key.reset();
    Session seedSession;
    seedSession.database = "moks";
    createTable(seedSession, ObjectName{{"TBLPROTOKOLLSUMMENWT"}}, columns, key);
    static const char* codes[] = {"ENERC", "PROT", "FAT", "CHO", "FIBT", "NA", "K", "CA", "MG", "FE"};
    exec("BEGIN");
    Stmt ins(db, "INSERT INTO " + s + ".TBLPROTOKOLLSUMMENWT VALUES(?, ?, ?" + (columns.size() > 3 ? ", NULL)" : ")"));
    auto insert = [&](long long summeId, const char* code, std::optional<double> wert) {
        sqlite3_bind_int64(ins.get(), 1, summeId);
        sqlite3_bind_text(ins.get(), 2, code, -1, SQLITE_STATIC);
        if (wert)
            sqlite3_bind_double(ins.get(), 3, *wert);
        else
            sqlite3_bind_null(ins.get(), 3);
        if (ins.step() != SQLITE_DONE) {
            const std::string m = ins.message();
            exec("ROLLBACK");
            fail(m);
        }
        sqlite3_reset(ins.get());
    };
    for (long long i = 0; i < rows; ++i) {
        std::optional<double> wert;
        if (i % 17 != 5) wert = static_cast<double>((i * 7919) % 100000) / 100.0;
        insert(i / 10 + 1, codes[i % 10], wert);
    }
    if (shape == "duplicates") {
        // The first row's key once more (twice when there is no first row).
        for (long long i = rows > 0 ? 1 : 0; i < 2; ++i) insert(1, codes[0], 1.0);
    }
    if (shape == "wide-code") insert(rows / 10 + 2, "ENERC_KCAL_TOTAL", 1.0);
    exec("COMMIT");
    seedExtras(seedSession);
}

namespace {

// Takes the seeding's statements; any error ends the start.
class SeedSink : public ResultSink {
public:
    void columns(const std::vector<Column>&) override {}
    void row(const std::vector<Value>&) override {}
    void statementDone(std::uint16_t, bool, std::int64_t) override {}
    void error(const SqlError& e, std::size_t) override { throw SqlError(e.number, std::string("seeding moks: ") + e.what(), e.cls); }
    void info(int, const std::string&) override {}
    void databaseChanged(const std::string&, const std::string&) override {}
};

}  // namespace

// What a site may have added to moks around the application's table, made by the statements an
// administrator would send.
void Engine::Impl::seedExtras(Session& s) {
    SeedSink sink;
    for (const std::string& extra : options.moksExtras) {
        if (extra == "app-user") {
            addLogin("appuser");
            execute(s, "CREATE USER appuser FOR LOGIN appuser; GRANT SELECT, INSERT, UPDATE, DELETE ON TBLPROTOKOLLSUMMENWT TO appuser", sink, {});
        } else if (extra == "trigger") {
            execute(s, "CREATE TRIGGER TR_TBLPROTOKOLLSUMMENWT_PROTOKOLL ON TBLPROTOKOLLSUMMENWT AFTER INSERT, UPDATE, DELETE AS SET NOCOUNT ON",
                    sink, {});
        } else if (extra == "foreign-key") {
            execute(s, "CREATE TABLE TBLPROTOKOLLNOTIZ (SUMMEID int NOT NULL, NAEHRWERTCD varchar(10) NOT NULL, NOTIZ varchar(200) NULL, "
                       "CONSTRAINT FK_TBLPROTOKOLLNOTIZ_SUMMENWT FOREIGN KEY (SUMMEID, NAEHRWERTCD) REFERENCES TBLPROTOKOLLSUMMENWT "
                       "(SUMMEID, NAEHRWERTCD))",
                    sink, {});
        }
    }
}

void Engine::Impl::addLogin(const std::string& name) {
    Stmt q(db, "INSERT OR IGNORE INTO main.__ts_logins VALUES(?)");
    q.bind(1, name);
    if (q.step() != SQLITE_DONE) fail(q.message());
}

bool Engine::Impl::isLogin(const std::string& name) {
    Stmt q(db, "SELECT 1 FROM main.__ts_logins WHERE name = ?");
    q.bind(1, name);
    return q.step() == SQLITE_ROW;
}

std::optional<ObjectRow> Engine::Impl::findObject(const std::string& schema, const std::string& name) {
    Stmt q(db, "SELECT object_id, name, type, base_object_name FROM " + schema + ".__ts_objects WHERE name = ? COLLATE NOCASE");
    q.bind(1, name);
    if (q.step() != SQLITE_ROW) return std::nullopt;
    return ObjectRow{q.integer(0), q.text(1), q.text(2), q.text(3)};
}

std::string Engine::Impl::primaryKeyName(const TableRef& t) {
    Stmt q(db, "SELECT i.name FROM " + t.schema + ".__ts_indexes i JOIN " + t.schema +
                   ".__ts_objects o ON o.object_id = i.object_id WHERE o.name = ? COLLATE NOCASE AND i.is_primary_key = 1");
    q.bind(1, t.table);
    return q.step() == SQLITE_ROW ? q.text(0) : std::string();
}

// The database a name refers to; nullopt when that database does not exist.
std::optional<std::string> Engine::Impl::databaseOfName(const Session& s, const ObjectName& n) {
    const std::string d = n.databasePart();
    if (d.empty()) return findDatabase(s.database);
    return findDatabase(d);
}

bool Engine::Impl::schemaIsDbo(const ObjectName& n) {
    const std::string sc = n.schemaPart();
    return sc.empty() || iequals(sc, "dbo");
}

// A user table, directly or through a synonym.
TableRef Engine::Impl::resolveTable(const Session& s, const ObjectName& n, bool followSynonym) {
    const auto database = databaseOfName(s, n);
    if (!database || !schemaIsDbo(n)) throw invalidObject(n.display());
    const std::string schema = schemaOf(*database);
    const auto obj = findObject(schema, n.object());
    if (!obj || (obj->type != "U" && obj->type != "SN") || (obj->type == "SN" && !followSynonym))
        throw invalidObject(n.display());
    if (obj->type == "U") {
        // A table of another database, named or reached through a synonym, needs a way into that
        // database as USE does.
        if (!mayEnter(s, *database)) throw noAccessError(s.login, *database);
        return TableRef{*database, schema, obj->name};
    }
    std::vector<Token> toks = tokenize(obj->base);
    Cursor c(toks);
    ObjectName base = c.objectName();
    Session inDb = s;
    inDb.database = *database;
    try {
        return resolveTable(inDb, base, false);
    } catch (const SqlError& e) {
        if (e.number == 916) throw;
        throw SqlError(5313, "Synonym '" + obj->name + "' refers to an invalid object.", 16, 1, true);
    }
}

std::string Engine::Impl::databaseCollation(const std::string& database) {
    Stmt q(db, "SELECT collation_name FROM main.__ts_databases WHERE name = ? COLLATE NOCASE");
    q.bind(1, database);
    return q.step() == SQLITE_ROW ? q.text(0) : std::string();
}

// A catalogue view as a subquery, or nullopt when the name is no catalogue view.
std::optional<std::string> Engine::Impl::systemView(const Session& s, const ObjectName& n) {
    const std::string obj = lower(n.object());
    const std::string sc = lower(n.schemaPart());
    auto database = databaseOfName(s, n);
    if (!database) return std::nullopt;
    const std::string schema = schemaOf(*database);
    if (obj == "sysfiles" && (sc.empty() || sc == "dbo" || sc == "sys"))
        return "(SELECT fileid, name, filename, size, growth, is_log AS status FROM main.__ts_files WHERE database_name = " +
               quoteString(*database) + " ORDER BY fileid)";
    if (sc == "information_schema" && obj == "columns") return informationSchemaColumns(*database, schema);
    if (sc != "sys") return std::nullopt;
    if (obj == "master_files")
        return "(SELECT d.database_id, f.fileid AS file_id, f.is_log AS type, CASE f.is_log WHEN 1 THEN 'LOG' ELSE 'ROWS' END "
               "AS type_desc, trim(f.name) AS name, trim(f.filename) AS physical_name, 0 AS state, 'ONLINE' AS state_desc "
               "FROM main.__ts_files f JOIN main.__ts_databases d ON d.name = f.database_name ORDER BY d.database_id, f.fileid)";
    if (auto view = managementView(s, obj, *database)) return view;
    if (obj == "extended_properties")
        return "(SELECT class, CASE class WHEN 0 THEN 'DATABASE' ELSE 'OBJECT_OR_COLUMN' END AS class_desc, major_id, minor_id, "
               "name, value FROM " + schema + ".__ts_extended_properties)";
    if (obj == "databases") return "(SELECT * FROM main.__ts_databases ORDER BY database_id)";
    if (obj == "database_files")
        return "(SELECT fileid AS file_id, is_log AS type, name, filename AS physical_name FROM main.__ts_files WHERE database_name = " +
               quoteString(*database) + " ORDER BY fileid)";
    if (obj == "synonyms")
        return "(SELECT name, object_id, 1 AS schema_id, type, type_desc, base_object_name FROM " + schema +
               ".__ts_objects WHERE type = 'SN')";
    if (obj == "objects")
        return "(SELECT o.name, o.object_id, 1 AS schema_id, " + principalIdSql(schema, "w.owner") +
               " AS principal_id, o.parent_object_id, o.type, o.type_desc, 0 AS is_ms_shipped FROM " + schema +
               ".__ts_objects o LEFT JOIN " + schema + ".__ts_object_owners w ON w.object_id = o.object_id)";
    if (auto view = securityView(obj, schema)) return view;
    if (obj == "tables")
        return "(SELECT name, object_id, 1 AS schema_id, type, type_desc FROM " + schema + ".__ts_objects WHERE type = 'U')";
    if (obj == "indexes")
        return "(SELECT object_id, name, index_id, type, type_desc, is_unique, is_primary_key, fill_factor FROM " + schema +
               ".__ts_indexes)";
    // A login's sid is its name, as the user that maps to it in a database has it (see
    // database_principals); SUSER_SNAME(sid) answers the name back.
    if (obj == "server_principals")
        return "(SELECT name, name AS sid, 'S' AS type, 'SQL_LOGIN' AS type_desc FROM main.__ts_logins)";
    if (obj == "triggers")
        return "(SELECT name, object_id, 1 AS parent_class, 'OBJECT_OR_COLUMN' AS parent_class_desc, parent_object_id AS parent_id, "
               "type, type_desc, 0 AS is_ms_shipped, 0 AS is_disabled, 0 AS is_instead_of_trigger FROM " + schema +
               ".__ts_objects WHERE type = 'TR')";
    if (obj == "foreign_keys")
        return "(SELECT name, object_id, 1 AS schema_id, parent_object_id, CAST(base_object_name AS INTEGER) AS referenced_object_id, "
               "type, type_desc, 0 AS is_disabled FROM " + schema + ".__ts_objects WHERE type = 'F')";
    if (obj == "columns") return columnsView(schema);
    return std::nullopt;
}

// The columns of every user table of a database, typed as their CREATE TABLE declared them.
std::string Engine::Impl::informationSchemaColumns(const std::string& database, const std::string& schema) {
    // SQLite names the attached database without the quotes of the schema's SQL form.
    const std::string attachedName = schema.size() > 1 && schema.front() == '"' ? schema.substr(1, schema.size() - 2) : schema;
    const std::string paren = "instr(p.type, '(')";
    const std::string baseType = "lower(trim(CASE WHEN " + paren + " > 0 THEN substr(p.type, 1, " + paren + " - 1) ELSE p.type END))";
    return "(SELECT " + quoteString(database) + " AS TABLE_CATALOG, 'dbo' AS TABLE_SCHEMA, o.name AS TABLE_NAME, "
           "p.name AS COLUMN_NAME, p.cid + 1 AS ORDINAL_POSITION, "
           "CASE WHEN p.\"notnull\" THEN 'NO' ELSE 'YES' END AS IS_NULLABLE, "
           "CASE " + baseType + " WHEN 'integer' THEN 'int' ELSE " + baseType + " END AS DATA_TYPE, "
           "CASE WHEN " + baseType + " NOT LIKE '%char' THEN NULL "
           "WHEN " + paren + " = 0 THEN 1 "
           "WHEN lower(trim(substr(p.type, " + paren + " + 1))) LIKE 'max%' THEN -1 "
           "ELSE CAST(trim(substr(p.type, " + paren + " + 1)) AS INTEGER) END AS CHARACTER_MAXIMUM_LENGTH "
           "FROM " + schema + ".__ts_objects o JOIN pragma_table_info(o.name, " + quoteString(attachedName) + ") p "
           "WHERE o.type = 'U' ORDER BY o.name, p.cid)";
}

// sys.columns of the user tables: collation_name for the character columns, NULL for the others.
std::string Engine::Impl::columnsView(const std::string& schema) {
    const std::string attachedName = schema.size() > 1 && schema.front() == '"' ? schema.substr(1, schema.size() - 2) : schema;
    return "(SELECT o.object_id, p.name, p.cid + 1 AS column_id, CASE WHEN p.\"notnull\" THEN 0 ELSE 1 END AS is_nullable, "
           "k.collation_name FROM " + schema + ".__ts_objects o JOIN pragma_table_info(o.name, " + quoteString(attachedName) +
           ") p LEFT JOIN " + schema + ".__ts_column_collations k ON k.object_id = o.object_id AND k.name = p.name "
           "WHERE o.type = 'U' ORDER BY o.object_id, p.cid)";
}

std::string Engine::Impl::objectIdLiteral(const Session& s, const std::string& text, const std::string& type) {
    std::vector<Token> toks = tokenize(text);
    Cursor c(toks);
    try {
        ObjectName n = c.objectName();
        auto database = databaseOfName(s, n);
        if (!database || !schemaIsDbo(n)) return "NULL";
        auto obj = findObject(schemaOf(*database), n.object());
        if (obj && !type.empty() && !iequals(obj->type, type)) return "NULL";
        return obj ? std::to_string(obj->id) : "NULL";
    } catch (const SqlError&) {
        return "NULL";
    }
}

Action Engine::Impl::parseCreateDatabase(Session& s, Cursor& c) {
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
        refuseInTransaction(s, "CREATE DATABASE");
        // CREATE ANY DATABASE: sysadmin and dbcreator have it.
        if (serverRole(s).empty()) throw SqlError(262, "CREATE DATABASE permission denied in database 'master'.", 14);
        if (findDatabase(name))
            throw SqlError(1801, "Database '" + name + "' already exists. Choose a different database name.");
        if (!validDatabaseName(name))
            throw SqlError(50000, "Database name '" + name + "' is not supported by this server: use letters, digits and '_'.");
        const std::string folder(kDefaultDataFolder);
        if (data.empty()) data.emplace_back(name, folder + name + ".mdf");
        if (log.empty()) log.emplace_back(name + "_log", folder + name + "_log.ldf");
        for (const auto& files : {data, log}) {
            for (const auto& f : files) {
                const std::filesystem::path file = hostFileOf(f.second);
                std::error_code ec;
                if (!std::filesystem::is_directory(file.parent_path(), ec)) {
                    SqlError failed(1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.");
                    failed.earlier.push_back({5133, 16, "Directory lookup for the file \"" + f.second +
                                                            "\" failed with the operating system error 3(The system cannot find the path specified.)."});
                    throw failed;
                }
                Stmt q(db, "SELECT 1 FROM main.__ts_files WHERE trim(filename) = ? COLLATE NOCASE");
                q.bind(1, f.second);
                if (q.step() == SQLITE_ROW || std::filesystem::exists(file, ec)) {
                    SqlError failed(1802, "CREATE DATABASE failed. Some file names listed could not be created. Check related errors.");
                    failed.earlier.push_back({5170, 16, "Cannot create file '" + f.second +
                                                            "' because it already exists. Change the file path or the file name, and retry the operation."});
                    throw failed;
                }
            }
        }
        addDatabase(name, s.login.empty() ? "sa" : s.login, collation, data, log);
        // A new database is a copy of model: its users, schemas, roles and grants.
        copyModel(name);
        for (const auto& files : {data, log}) {
            for (const auto& f : files) std::ofstream(hostFileOf(f.second)).put('\0');
        }
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseAlterDatabase(Session& s, Cursor& c) {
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
    return [this, &s, name, changes](ResultSink& sink) {
        refuseInTransaction(s, "ALTER DATABASE");
        auto database = findDatabase(name);
        // ALTER on the database: its owner, dbcreator (any database) and sysadmin.
        if (!database || (serverRole(s).empty() && !ownsDatabase(s, *database)))
            throw SqlError(5011, "User does not have permission to alter database '" + name + "', the database does not exist, or the database is not in a state that allows access checks.", 14);
        std::string sql = "UPDATE main.__ts_databases SET ";
        for (std::size_t i = 0; i < changes.size(); ++i) sql += (i ? ", " : "") + std::string(changes[i].first) + " = " + changes[i].second;
        sql += " WHERE name = " + quoteString(*database);
        exec(sql);
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::dropDatabase(Session& s, Cursor& c) {
    std::vector<std::string> names;
    do {
        names.push_back(c.name());
    } while (c.acceptSymbol(","));
    c.expectEnd();
    return [this, &s, names](ResultSink& sink) {
        refuseInTransaction(s, "DROP DATABASE");
        for (const auto& name : names) {
            auto database = findDatabase(name);
            if (!database || (serverRole(s).empty() && !ownsDatabase(s, *database)))
                throw SqlError(3701, "Cannot drop the database '" + name + "', because it does not exist or you do not have permission.", 11);
            if (iequals(*database, "master") || iequals(*database, "model"))
                throw SqlError(3708, "Cannot drop the database '" + *database + "' because it is a system database.");
            for (const auto& [id, current] : sessionDatabases) {
                if (iequals(current, *database) || (id == s.id && iequals(s.database, *database)))
                    throw SqlError(3702, "Cannot drop database \"" + *database + "\" because it is currently in use.");
            }
            const std::string key = lower(*database);
            if (attached.erase(key)) exec("DETACH DATABASE " + quoteIdent(key));
            std::error_code removed;
            Stmt files(db, "SELECT trim(filename) FROM main.__ts_files WHERE database_name = ?");
            files.bind(1, *database);
            while (files.step() == SQLITE_ROW) std::filesystem::remove(hostFileOf(files.text(0)), removed);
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

}  // namespace testserver
