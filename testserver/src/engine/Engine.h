// The statement interpreter: T-SQL statements run against SQLite files, one file per database.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Faults.h"
#include "engine/SqlError.h"

struct sqlite3;

namespace testserver {

enum class ColType { Int, BigInt, Float, NVarChar, NChar };

struct Column {
    std::string name;
    ColType type = ColType::NVarChar;
    int length = 0;  // characters, for the text types
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

namespace curcmd {
constexpr std::uint16_t Select = 0xC1;
constexpr std::uint16_t Insert = 0xC3;
constexpr std::uint16_t Delete = 0xC4;
constexpr std::uint16_t Update = 0xC5;
}  // namespace curcmd

// What a batch produces, statement by statement. Each statement ends with either
// statementDone or error.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void columns(const std::vector<Column>& cols) = 0;
    virtual void row(const std::vector<Value>& values) = 0;
    virtual void statementDone(std::uint16_t curCmd, bool hasCount, std::int64_t count) = 0;
    // A statement that ran inside the client's statement (a trigger's, without SET NOCOUNT ON),
    // which SQL Server ends with DONEINPROC.
    virtual void innerStatementDone(std::uint16_t curCmd, std::int64_t count) { statementDone(curCmd, true, count); }
    virtual void error(const SqlError& e, std::size_t line) = 0;
    virtual void info(int number, const std::string& text) = 0;
    virtual void databaseChanged(const std::string& from, const std::string& to) = 0;
};

struct EngineOptions {
    std::filesystem::path dataDir;
    std::optional<long long> moksRows;
    // An INSERT ... SELECT of more rows inserts this many at a time and lets other sessions run
    // between two slices (--copy-slice), so that the catalogue can watch a long copy grow.
    long long copySliceRows = 10000;
    std::string moksFile;
    Faults faults;  // the statements that fail (--fail) or wait first (--slow)
    std::vector<std::string> logins;  // the server's SQL logins besides sa, by name
    // The fixed server role of a login (by lower-case name): "sysadmin" or "dbcreator". sa is
    // sysadmin; a login not named here has no server role beyond public.
    std::map<std::string, std::string> serverRoles;
    // Users of the model database: every database CREATE DATABASE makes starts with them.
    std::vector<std::string> modelUsers;
    // What each model user holds there: "schema" (a schema of its name), "role" (a role NAME_role),
    // "member" (a member of the role app_readers, which dbo owns), "grant" (SELECT on the schema
    // dbo to public, granted by it).
    std::vector<std::string> modelUserOwns;
    // SERVERPROPERTY('EngineEdition'): 2 Standard, 3 Enterprise, 4 Express, 5 Azure SQL Database,
    // 8 Azure SQL Managed Instance. The stand-in behaves as 3 whatever it says.
    int engineEdition = 3;
    std::string productVersion = "16.0.1000.6";  // SERVERPROPERTY('ProductVersion'): SQL Server 2022
    // The seeded moks: "" as the application has it, or "extra-column", "duplicates", "wide-code".
    std::string moksShape;
    bool moksLogin = true;  // whether seeding moks adds the server login moksuser
    // The collation of the seeded moks and so of its character columns.
    std::string moksCollation = "SQL_Latin1_General_CP1_CI_AS";
    // What else hangs on the seeded TBLPROTOKOLLSUMMENWT: "app-user" (the login and user appuser
    // with SELECT, INSERT, UPDATE and DELETE on it), "trigger" (a trigger on it), "foreign-key"
    // (a table TBLPROTOKOLLNOTIZ whose foreign key references it).
    std::vector<std::string> moksExtras;
    std::vector<std::string> deniedPermissions;  // HAS_PERMS_BY_NAME answers 0 for these
    // Further data files of the seeded moks (file_id 3 on, after its log file), as sysfiles names them.
    std::vector<std::string> moksDataFiles;
    // Volumes with a stated free space: a file whose path begins with the prefix (any letter case)
    // lies on a volume of that mount point with this many MB free. Other files lie on their
    // drive's root, with the free space of the data folder's own file system.
    struct Volume {
        std::string mountPoint;
        long long freeMegabytes = 0;
    };
    std::vector<Volume> volumes;
};

struct Session {
    int id = 0;
    std::string login;
    std::string hostName;     // from LOGIN7, as sys.dm_exec_sessions names them
    std::string programName;
    std::string database = "master";
    int tranCount = 0;        // @@TRANCOUNT
    bool xactAbort = false;   // SET XACT_ABORT
    // SET NOCOUNT, as far as the stand-in keeps it: inside a trigger, whose statements then send
    // no row count of their own.
    bool noCount = false;
    long long lockTimeout = -1;  // SET LOCK_TIMEOUT, in milliseconds; -1 waits for ever
    // The batch's local variables (DECLARE), by lower-case name, as SQL literals.
    std::map<std::string, std::string> variables;
    // The --slow wait of the statement that runs now, taken once its locks are granted, so that
    // a slow statement holds them meanwhile as a long one does.
    double pendingSlowSeconds = 0;
    // Set by an ATTENTION while a batch runs; the connection's thread clears it per batch.
    std::shared_ptr<std::atomic<bool>> attention = std::make_shared<std::atomic<bool>>(false);
};

// Parameter values of a remote procedure call, by lower-case name, as SQL literals.
using Params = std::map<std::string, std::string>;

extern const std::string_view kDefaultDataFolder;

class Engine {
public:
    explicit Engine(EngineOptions options);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    void openSession(Session& s);
    // Rolls back the session's open transaction, as a connection that ends does.
    void closeSession(const Session& s);

    // Runs one batch; every outcome goes to the sink. A statement that needs a table another
    // session's transaction has locked waits for it, while other sessions' batches go on.
    void execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params = {});

    // An ATTENTION for the batch the session runs now, from any thread: the statement ends at
    // once, also while it waits for a lock or under --slow, and nothing of it stays.
    void attention(const Session& s);

    // The database's name as recorded, when it exists.
    std::optional<std::string> findDatabase(std::string_view name);

    // Fills a new moks with rows; exposed for the benchmark of seeding.
    void seedMoks(long long rows);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testserver
