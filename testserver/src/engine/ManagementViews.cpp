// The dynamic management views the stand-in answers: its sessions, their running requests, open
// transactions and table locks, the volumes of the database files and the space of the tables.
// Each is made when the statement that reads it runs, under the engine's mutex, so it shows the
// server as it is at that moment.
#include "engine/EngineImpl.h"

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>

namespace testserver {

namespace {

std::string text(const std::string& value) { return value.empty() ? std::string("NULL") : quoteString(value); }

std::string number(long long value) { return std::to_string(value); }

int majorVersion(const std::string& productVersion) { return std::atoi(productVersion.c_str()); }

// The drive a Windows path lies on ("C:\"), or "/" for any other path.
std::string driveOf(const std::string& path) {
    if (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) return path.substr(0, 2) + "\\";
    return "/";
}

}  // namespace

std::string localTimeText() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    char out[48];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(millis));
    return out;
}

// A view of the given rows, each cell an SQL literal, through a temporary table whose declared
// column types ("name type") give the client SQL Server's types: a bigint stays one even where
// the first row's value would fit an int.
std::string Engine::Impl::rowsView(const std::string& view, const std::vector<std::string>& columns,
                                   const std::vector<std::vector<std::string>>& rows) {
    const std::string table = "temp.__ts_" + view;
    std::string declared;
    for (const std::string& column : columns) declared += (declared.empty() ? "" : ", ") + column;
    exec("CREATE TEMP TABLE IF NOT EXISTS __ts_" + view + "(" + declared + "); DELETE FROM " + table + ";");
    for (const auto& row : rows) {
        std::string values;
        for (const std::string& cell : row) values += (values.empty() ? "" : ", ") + cell;
        exec("INSERT INTO " + table + " VALUES(" + values + ")");
    }
    return "(SELECT * FROM " + table + ")";
}

bool Engine::Impl::mayViewServerState() const {
    // From SQL Server 2022 on the views need VIEW SERVER PERFORMANCE STATE, which VIEW SERVER
    // STATE implies; a denial of either takes them away.
    return !permissionDenied("VIEW SERVER STATE") &&
           !(majorVersion(options.productVersion) >= 16 && permissionDenied("VIEW SERVER PERFORMANCE STATE"));
}

void Engine::Impl::requireServerState() const {
    if (mayViewServerState()) return;
    const std::string permission =
        majorVersion(options.productVersion) >= 16 ? "VIEW SERVER PERFORMANCE STATE" : "VIEW SERVER STATE";
    SqlError refused(297, "The user does not have permission to perform this action.", 16);
    refused.earlier.push_back({300, 14, permission + " permission was denied on object 'server', database 'master'."});
    throw refused;
}

std::optional<std::string> Engine::Impl::managementView(const Session& s, const std::string& obj, const std::string& database) {
    if (obj == "dm_db_partition_stats") return partitionStatsView(database);
    if (obj == "dm_exec_sessions" || obj == "dm_exec_requests") {
        // Without the permission a login sees its own session only ("sys.dm_exec_sessions").
        const bool all = mayViewServerState();
        std::vector<std::vector<std::string>> rows;
        if (obj == "dm_exec_sessions") {
            for (const auto& [id, facts] : sessionFacts)
                if (all || id == s.id)
                    rows.push_back({number(id), text(facts.loginTime), text(facts.hostName), text(facts.programName),
                                    text(facts.login), text(requests.count(id) ? "running" : "sleeping"),
                                    number(transactions.count(id) ? 1 : 0)});
            return rowsView(obj, {"session_id smallint", "login_time datetime", "host_name nvarchar(128)",
                                  "program_name nvarchar(128)", "login_name nvarchar(128)", "status nvarchar(30)",
                                  "open_transaction_count int"},
                            rows);
        }
        for (const auto& [id, request] : requests)
            if (all || id == s.id)
                // The session that asks is the one that runs: every other request waits, for a
                // lock or under --slow, while the engine's mutex is its.
                rows.push_back({number(id), "0", text(request.started), text(id == s.id ? "running" : "suspended"),
                                text(request.command), number(transactions.count(id) ? 1 : 0)});
        return rowsView(obj, {"session_id smallint", "request_id int", "start_time datetime", "status nvarchar(30)",
                              "command nvarchar(32)", "open_transaction_count int"},
                        rows);
    }
    if (obj == "dm_tran_locks") {
        requireServerState();
        return transactionLocksView();
    }
    if (obj == "dm_tran_session_transactions" || obj == "dm_tran_active_transactions") {
        requireServerState();
        std::vector<std::vector<std::string>> rows;
        for (const auto& [id, transaction] : transactions) {
            if (obj == "dm_tran_session_transactions")
                rows.push_back({number(id), number(transaction.id), "1", "1", "0", "0"});
            else
                rows.push_back({number(transaction.id), text("user_transaction"), text(transaction.began), "1", "2"});
        }
        if (obj == "dm_tran_session_transactions")
            return rowsView(obj, {"session_id int", "transaction_id bigint", "is_user_transaction bit", "is_local bit",
                                  "is_enlisted bit", "is_bound bit"},
                            rows);
        return rowsView(obj, {"transaction_id bigint", "name nvarchar(32)", "transaction_begin_time datetime",
                              "transaction_type int", "transaction_state int"},
                        rows);
    }
    if (obj == "dm_os_volume_stats") {
        requireServerState();
        return volumeStatsView();
    }
    return std::nullopt;
}

// Every object lock held now, by a transaction or by a statement that runs (under --slow: the
// others run whole under the mutex and are over before another session can look). Only granted
// locks are listed.
std::string Engine::Impl::transactionLocksView() {
    std::vector<std::vector<std::string>> rows;
    for (const auto* locks : {&heldLockNames, &statementLockNames}) {
        for (const auto& [key, holders] : *locks) {
            const auto found = findDatabase(key.substr(0, key.find('.')));
            if (!found) continue;
            const auto object = findObject(schemaOf(*found), key.substr(key.find('.') + 1));
            if (!object) continue;
            for (const auto& [session, mode] : holders)
                rows.push_back({text("OBJECT"),
                                "(SELECT database_id FROM main.__ts_databases WHERE name = " + quoteString(*found) + ")",
                                number(object->id), text(mode), text("GRANT"), number(session),
                                text(locks == &heldLockNames ? "TRANSACTION" : "STATEMENT")});
        }
    }
    return rowsView("dm_tran_locks",
                    {"resource_type nvarchar(60)", "resource_database_id int", "resource_associated_entity_id bigint",
                     "request_mode nvarchar(60)", "request_status nvarchar(60)", "request_session_id int",
                     "request_owner_type nvarchar(60)"},
                    rows);
}

// One row per database file: the volume it lies on. A file under a prefix of --volume lies on
// that volume with the free space given; any other on its drive's root, with the free space of
// the file system that holds the data folder.
std::string Engine::Impl::volumeStatsView() {
    struct statvfs host {};
    const bool known = ::statvfs(options.dataDir.c_str(), &host) == 0;
    const long long hostFree = known ? static_cast<long long>(host.f_bavail) * static_cast<long long>(host.f_frsize) : 0;
    const long long hostTotal = known ? static_cast<long long>(host.f_blocks) * static_cast<long long>(host.f_frsize) : 0;
    std::vector<std::vector<std::string>> rows;
    Stmt q(db, "SELECT d.database_id, f.fileid, trim(f.filename) FROM main.__ts_files f JOIN main.__ts_databases d "
               "ON d.name = f.database_name ORDER BY d.database_id, f.fileid");
    while (q.step() == SQLITE_ROW) {
        const std::string path = q.text(2);
        const EngineOptions::Volume* volume = nullptr;
        for (const auto& v : options.volumes)
            if (lower(path).rfind(lower(v.mountPoint), 0) == 0 && (!volume || v.mountPoint.size() > volume->mountPoint.size()))
                volume = &v;
        const std::string mountPoint = volume ? volume->mountPoint : driveOf(path);
        const long long free = volume ? volume->freeMegabytes * 1048576 : hostFree;
        const long long total = volume ? free * 4 : hostTotal;
        rows.push_back({number(q.integer(0)), number(q.integer(1)), text(mountPoint),
                        text("\\\\?\\Volume{" + lower(mountPoint) + "}\\"), text(""), text("NTFS"), number(total),
                        number(free)});
    }
    return rowsView("dm_os_volume_stats",
                    {"database_id int", "file_id int", "volume_mount_point nvarchar(512)", "volume_id nvarchar(512)",
                     "logical_volume_name nvarchar(512)", "file_system_type nvarchar(512)", "total_bytes bigint",
                     "available_bytes bigint"},
                    rows);
}

// One row per index of every user table (index_id 0 for a heap's rows), its pages counted in
// SQL Server's 8 KB from the pages SQLite uses for the table's and the index's b-trees.
std::string Engine::Impl::partitionStatsView(const std::string& database) {
    const std::string schema = schemaOf(database);
    const std::string attachedName = schema.size() > 1 && schema.front() == '"' ? schema.substr(1, schema.size() - 2) : schema;
    std::map<std::string, long long> bytes;  // by SQLite b-tree name, in lower case
    {
        Stmt q(db, "SELECT name, sum(pgsize) FROM dbstat(" + quoteString(attachedName) + ") GROUP BY name");
        while (q.step() == SQLITE_ROW) bytes[lower(q.text(0))] = q.integer(1);
    }
    const auto pages = [&](long long byteCount) { return (byteCount + 8191) / 8192; };
    std::vector<std::vector<std::string>> rows;
    Stmt q(db, "SELECT o.object_id, o.name, i.index_id, i.type, i.sqlite_name FROM " + schema + ".__ts_objects o LEFT JOIN " +
                   schema + ".__ts_indexes i ON i.object_id = o.object_id WHERE o.type = 'U' ORDER BY o.object_id, i.index_id");
    while (q.step() == SQLITE_ROW) {
        const long long objectId = q.integer(0);
        const std::string table = q.text(1);
        const bool hasIndex = sqlite3_column_type(q.get(), 2) != SQLITE_NULL;
        const long long indexId = hasIndex ? q.integer(2) : 0;
        // The rows live in the table's own b-tree: a heap's and a clustered index's pages.
        long long size = hasIndex ? bytes[lower(q.text(4))] : 0;
        if (indexId <= 1) size += bytes[lower(table)];
        Stmt count(db, "SELECT count(*) FROM " + schema + "." + quoteIdent(table));
        const long long rowCount = count.step() == SQLITE_ROW ? count.integer(0) : 0;
        rows.push_back({number(objectId * 1000 + indexId), number(objectId), number(indexId), "1", number(pages(size)),
                        number(pages(size)), number(rowCount)});
    }
    return rowsView("dm_db_partition_stats",
                    {"partition_id bigint", "object_id int", "index_id int", "partition_number int",
                     "used_page_count bigint", "reserved_page_count bigint", "row_count bigint"},
                    rows);
}

std::optional<std::string> Engine::Impl::crossApply(const Session& s, const std::vector<Token>& toks, std::size_t& i,
                                                    const Params& params) {
    if (!toks[i].isWord("cross") || i + 2 >= toks.size() || !toks[i + 1].isWord("apply")) return std::nullopt;
    std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i + 2), toks.end());
    Cursor c(rest);
    const ObjectName function = c.objectName();
    if (!iequals(function.object(), "dm_os_volume_stats") || !iequals(function.schemaPart(), "sys")) throw syntaxError(toks[i + 2].raw);
    c.expectSymbol("(");
    std::vector<std::vector<Token>> args(1);
    for (int depth = 1;;) {
        const Token& t = c.next();
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")") && --depth == 0) break;
        if (depth == 1 && t.isSymbol(","))
            args.emplace_back();
        else
            args.back().push_back(t);
    }
    if (args.size() != 2 || args[0].empty() || args[1].empty()) throw syntaxError(toks[i + 2].raw);
    c.acceptWord("as");
    const Token& alias = c.next();
    if (!alias.isName()) throw syntaxError(alias.raw);
    const auto view = managementView(s, "dm_os_volume_stats", s.database);
    i += 2 + c.index() - 1;
    const std::string name = quoteIdent(alias.text);
    return "JOIN " + *view + " AS " + name + " ON " + name + ".database_id = (" + translate(s, args[0], 0, params) + ") AND " +
           name + ".file_id = (" + translate(s, args[1], 0, params) + ")";
}

}  // namespace testserver
