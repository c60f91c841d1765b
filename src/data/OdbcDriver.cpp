// The ODBC driver. The ODBC headers define macros and stay in this file.
#include "data/OdbcDriver.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include "data/FreeTdsConf.h"
#include "platform/Platform.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// A time-out in seconds as an ODBC attribute value; a negative one means none (0).
SQLPOINTER secondsAttribute(int seconds)
{
    return reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(seconds < 0 ? 0 : seconds));
}

bool succeeded(SQLRETURN rc)
{
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

// Every diagnostic record of a handle, in the driver's order.
std::vector<TDiagnostic> diagnostics(SQLSMALLINT type, SQLHANDLE handle)
{
    std::vector<TDiagnostic> records;
    if (handle == SQL_NULL_HANDLE)
        return records;
    for (SQLSMALLINT number = 1;; ++number) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        std::vector<SQLCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(type, handle, number, state, &native, text.data(),
                                     static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<size_t>(length) + 1);
            rc = SQLGetDiagRec(type, handle, number, state, &native, text.data(),
                               static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!succeeded(rc))
            break;
        const size_t used = std::min(static_cast<size_t>(length), text.size() - 1);
        records.push_back(TDiagnostic{Platform::FromSystemText(std::string(
                                          reinterpret_cast<const char*>(text.data()), used)),
                                      std::string(reinterpret_cast<const char*>(state)),
                                      static_cast<long>(native)});
    }
    return records;
}

// Raises the handle's diagnostics unless rc is a success; What names the call when the
// driver left no record.
void check(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, const char* what)
{
    if (succeeded(rc))
        return;
    auto records = diagnostics(type, handle);
    if (records.empty())
        records.push_back(TDiagnostic{std::string(what) + " failed (ODBC return code " +
                                          std::to_string(rc) + ")",
                                      std::string(), 0});
    throw EDatabaseError(std::move(records));
}

// One ODBC handle, freed with it.
class THandle {
public:
    THandle(SQLSMALLINT type, SQLHANDLE parent) : FType(type)
    {
        const SQLRETURN rc = SQLAllocHandle(type, parent, &FHandle);
        if (!succeeded(rc)) {
            FHandle = SQL_NULL_HANDLE;
            const SQLSMALLINT parentType = type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC;
            check(rc, parentType, parent, "SQLAllocHandle");
            throw EDatabaseError("SQLAllocHandle failed");
        }
    }
    ~THandle()
    {
        if (FHandle != SQL_NULL_HANDLE)
            SQLFreeHandle(FType, FHandle);
    }
    THandle(THandle&& other) noexcept : FType(other.FType), FHandle(std::exchange(other.FHandle, SQLHANDLE{})) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle& operator=(THandle&&) = delete;

    SQLHANDLE Get() const { return FHandle; }
    SQLSMALLINT Type() const { return FType; }
    void Check(SQLRETURN rc, const char* what) const { check(rc, FType, FHandle, what); }

private:
    SQLSMALLINT FType;
    SQLHANDLE FHandle = SQL_NULL_HANDLE;
};

class TOdbcEnvironment {
public:
    TOdbcEnvironment() : FEnv(SQL_HANDLE_ENV, SQL_NULL_HANDLE)
    {
        FEnv.Check(SQLSetEnvAttr(FEnv.Get(), SQL_ATTR_ODBC_VERSION,
                                 reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_OV_ODBC3)), 0),
                   "SQLSetEnvAttr");
    }
    SQLHANDLE Get() const { return FEnv.Get(); }

private:
    THandle FEnv;
};

// Reads one column of the current row as text; nullopt for NULL.
TCell readCell(const THandle& statement, SQLUSMALLINT column)
{
    std::string value;
    std::vector<char> buffer(4096);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(statement.Get(), column, SQL_C_CHAR, buffer.data(),
                                        static_cast<SQLLEN>(buffer.size()), &indicator);
        if (rc == SQL_NO_DATA)
            break;
        statement.Check(rc, "SQLGetData");
        if (indicator == SQL_NULL_DATA)
            return std::nullopt;
        if (rc == SQL_SUCCESS) {
            value.append(buffer.data(), static_cast<size_t>(indicator));
            break;
        }
        // Truncated: the buffer holds a full chunk (less its terminator); more follows.
        value.append(buffer.data(), buffer.size() - 1);
    }
    return Platform::FromSystemText(value);
}

TResultSet readResult(const THandle& statement, SQLSMALLINT columns)
{
    TResultSet result;
    for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i) {
        SQLCHAR name[256] = {0};
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT dataType = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        statement.Check(SQLDescribeCol(statement.Get(), i, name, sizeof name, &nameLength, &dataType,
                                       &size, &digits, &nullable),
                        "SQLDescribeCol");
        result.Columns.emplace_back(
            Platform::FromSystemText(reinterpret_cast<const char*>(name)));
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(statement.Get());
        if (rc == SQL_NO_DATA)
            break;
        statement.Check(rc, "SQLFetch");
        std::vector<TCell> row;
        row.reserve(static_cast<size_t>(columns));
        for (SQLUSMALLINT i = 1; i <= static_cast<SQLUSMALLINT>(columns); ++i)
            row.push_back(readCell(statement, i));
        result.Rows.push_back(std::move(row));
    }
    return result;
}

class TOdbcConnection : public IDriverConnection {
public:
    TOdbcConnection(std::shared_ptr<TOdbcEnvironment> env, const std::string& odbcString,
                    int loginTimeoutSeconds)
        : FEnv(std::move(env)), FDbc(SQL_HANDLE_DBC, FEnv->Get())
    {
        FDbc.Check(SQLSetConnectAttr(FDbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                                     secondsAttribute(loginTimeoutSeconds), 0),
                   "SQLSetConnectAttr");
        const std::string systemString = Platform::ToSystemText(odbcString);
        std::vector<SQLCHAR> in(systemString.begin(), systemString.end());
        in.push_back(0);
        SQLCHAR out[1024];
        SQLSMALLINT outLength = 0;
        FDbc.Check(SQLDriverConnect(FDbc.Get(), nullptr, in.data(), SQL_NTS, out, sizeof out,
                                    &outLength, SQL_DRIVER_NOPROMPT),
                   "SQLDriverConnect");
        FConnected = true;
    }

    ~TOdbcConnection() override
    {
        if (FConnected) {
            if (FInTransaction)
                SQLEndTran(SQL_HANDLE_DBC, FDbc.Get(), SQL_ROLLBACK);
            SQLDisconnect(FDbc.Get());
        }
    }

    void Execute(const std::string& sql, int timeoutSeconds) override
    {
        THandle statement = NewStatement(timeoutSeconds);
        TRunning running(*this, statement);
        Run(statement, sql);
        Drain(statement);
    }

    TResultSet Query(const std::string& sql, int timeoutSeconds) override
    {
        THandle statement = NewStatement(timeoutSeconds);
        TRunning running(*this, statement);
        Run(statement, sql);
        TResultSet result;
        bool found = false;
        for (;;) {
            if (!found) {
                SQLSMALLINT columns = 0;
                statement.Check(SQLNumResultCols(statement.Get(), &columns), "SQLNumResultCols");
                if (columns > 0) {
                    result = readResult(statement, columns);
                    found = true;
                }
            }
            if (!MoreResults(statement))
                break;
        }
        return result;
    }

    // Sticky: a statement that registers after it fails before it is sent, so that no
    // statement slips through between the caller's check and its registration.
    void Cancel() override
    {
        std::lock_guard<std::mutex> lock(FRunningLock);
        FCancelled = true;
        if (FRunning != SQL_NULL_HANDLE)
            SQLCancel(FRunning);
    }

    bool InTransaction() const override { return FInTransaction; }

    void BeginTransaction() override
    {
        FDbc.Check(SQLSetConnectAttr(FDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_AUTOCOMMIT_OFF)),
                                     0),
                   "SQLSetConnectAttr");
        FInTransaction = true;
    }
    void CommitTransaction() override { End(SQL_COMMIT); }
    void RollbackTransaction() override { End(SQL_ROLLBACK); }

private:
    // The statement that Cancel may reach, from its registration until before its handle is
    // freed (the guard is declared after the handle, so it ends first).
    class TRunning {
    public:
        TRunning(TOdbcConnection& connection, const THandle& statement) : FConnection(connection)
        {
            std::lock_guard<std::mutex> lock(FConnection.FRunningLock);
            if (FConnection.FCancelled)
                throw EDatabaseError(std::vector<TDiagnostic>{TDiagnostic{StatementCancelledText, "HY008", 0}});
            FConnection.FRunning = statement.Get();
        }
        ~TRunning()
        {
            std::lock_guard<std::mutex> lock(FConnection.FRunningLock);
            FConnection.FRunning = SQL_NULL_HANDLE;
        }
        TRunning(const TRunning&) = delete;
        TRunning& operator=(const TRunning&) = delete;

    private:
        TOdbcConnection& FConnection;
    };

    THandle NewStatement(int timeoutSeconds)
    {
        THandle statement(SQL_HANDLE_STMT, FDbc.Get());
        statement.Check(SQLSetStmtAttr(statement.Get(), SQL_ATTR_QUERY_TIMEOUT,
                                       secondsAttribute(timeoutSeconds), 0),
                        "SQLSetStmtAttr");
        return statement;
    }

    static void Run(const THandle& statement, const std::string& sql)
    {
        const std::string systemSql = Platform::ToSystemText(sql);
        std::vector<SQLCHAR> text(systemSql.begin(), systemSql.end());
        text.push_back(0);
        const SQLRETURN rc = SQLExecDirect(statement.Get(), text.data(), SQL_NTS);
        // SQL_NO_DATA: a searched statement that touched no row; not a failure.
        if (rc != SQL_NO_DATA)
            statement.Check(rc, "SQLExecDirect");
    }

    // Moves to the next result; false at the end. An error stops here: after a dropped
    // connection the driver reports it again and again instead of ending.
    static bool MoreResults(const THandle& statement)
    {
        const SQLRETURN rc = SQLMoreResults(statement.Get());
        if (rc == SQL_NO_DATA)
            return false;
        statement.Check(rc, "SQLMoreResults");
        return true;
    }

    static void Drain(const THandle& statement)
    {
        while (MoreResults(statement)) {
        }
    }

    void End(SQLSMALLINT completion)
    {
        FDbc.Check(SQLEndTran(SQL_HANDLE_DBC, FDbc.Get(), completion), "SQLEndTran");
        FInTransaction = false;
        FDbc.Check(SQLSetConnectAttr(FDbc.Get(), SQL_ATTR_AUTOCOMMIT,
                                     reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(SQL_AUTOCOMMIT_ON)),
                                     0),
                   "SQLSetConnectAttr");
    }

    std::shared_ptr<TOdbcEnvironment> FEnv;  // outlives the connection handle
    THandle FDbc;
    bool FConnected = false;
    bool FInTransaction = false;
    // Threads: the job's thread owns the connection; Cancel comes from any other and touches
    // only FRunning and FCancelled, under FRunningLock (taken after TADOConnection's lock).
    std::mutex FRunningLock;
    SQLHSTMT FRunning = SQL_NULL_HANDLE;  // the statement running now, for Cancel
    bool FCancelled = false;
};

class TOdbcDriver : public IDataDriver {
public:
    explicit TOdbcDriver(TOdbcSettings settings) : FSettings(std::move(settings)) {}

    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString,
                                               int loginTimeoutSeconds) override
    {
        const std::string odbc = TranslateToOdbc(connectionString, FSettings);
        // The file stays until the driver has connected or given up: FreeTDS reads it in the
        // connect, and no later.
        std::unique_ptr<TFreeTdsConfHold> conf;
        if (UsesFreeTdsSection(FSettings))
            conf = std::make_unique<TFreeTdsConfHold>(FreeTdsSection(connectionString, FSettings));
        try {
            return std::make_unique<TOdbcConnection>(Environment(), odbc, loginTimeoutSeconds);
        } catch (const EDatabaseError& error) {
            if (const char* text = EncryptionFailureText(error, FSettings))
                throw EDatabaseError(std::vector<TDiagnostic>{TDiagnostic{text, "08001", FreeTdsConnectionFailed}});
            throw;
        }
    }

    std::string ProviderName() const override { return FSettings.Driver; }

private:
    // An abandoned login may still be connecting on its own thread while the next one starts.
    std::shared_ptr<TOdbcEnvironment> Environment()
    {
        std::lock_guard<std::mutex> lock(FEnvLock);
        if (!FEnv)
            FEnv = std::make_shared<TOdbcEnvironment>();
        return FEnv;
    }

    TOdbcSettings FSettings;
    std::mutex FEnvLock;
    std::shared_ptr<TOdbcEnvironment> FEnv;
};

} // namespace

const char* EncryptionFailureText(const EDatabaseError& error, const TOdbcSettings& settings)
{
    if (DriverKindOf(settings.Driver) != EDriverKind::FreeTds || settings.Encryption == EEncryption::Off)
        return nullptr;
    // FreeTDS names neither a server without encryption nor a certificate it rejects: both end
    // the connect with this one record, after the TCP connection stood (an unreachable server
    // gives 20009 instead).
    bool failedAfterConnect = false;
    for (const TDiagnostic& record : error.Records) {
        if (record.NativeError == FreeTdsUnreachable)
            return nullptr;
        if (record.NativeError == FreeTdsConnectionFailed)
            failedAfterConnect = true;
    }
    if (!failedAfterConnect)
        return nullptr;
    return settings.ServerCA.empty() ? NoEncryptionText : CertificateRejectedText;
}

std::shared_ptr<IDataDriver> CreateOdbcDriver(const TOdbcSettings& settings)
{
    return std::make_shared<TOdbcDriver>(settings);
}
