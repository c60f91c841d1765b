// The driver seam below TADOConnection: one driver opens connections that run statement texts.
#pragma once

#include "errors/Exception.h"
#include "errors/uError.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One diagnostic record of the driver or the server.
struct TDiagnostic {
    std::string Message;   // the text as the driver gives it
    std::string SqlState;  // five characters, or empty when the driver gave none
    long NativeError = 0;  // the server's error number, or 0

    bool operator==(const TDiagnostic&) const = default;
};

// A failure of the database driver or the server. Its message is the text of the first record
// with a native error number (the server's), else of the first record, without the leading
// tags of the driver manager and the driver; it carries every record whole, in the driver's
// order.
class EDatabaseError : public Exception, public IEngineErrors {
public:
    explicit EDatabaseError(std::vector<TDiagnostic> records);
    // A failure of the layer itself (no engine record): one record with Message.
    explicit EDatabaseError(const std::string& message);

    std::string ClassName() const override { return "EDatabaseError"; }
    std::vector<std::string> EngineMessages() const override;

    std::vector<TDiagnostic> Records;
};

// Whether E is a database error that carries the server's error Number (1222: "Lock request
// time out period exceeded.").
bool HasServerError(const std::exception& E, long Number);

// The message without its leading bracketed tags ("[unixODBC][FreeTDS][SQL Server]",
// "[Microsoft][ODBC Driver 18 for SQL Server][SQL Server]"); the tags end at "[SQL Server]".
// A text that would be left empty is returned whole.
std::string WithoutDriverTags(const std::string& message);

// The message of a statement that a cancel ended or kept from starting (SQLSTATE HY008).
inline constexpr const char* StatementCancelledText = "Operation canceled";

// A text cell; nullopt is SQL NULL.
using TCell = std::optional<std::string>;

// The rows of one result that has columns, read completely.
struct TResultSet {
    std::vector<std::string> Columns;
    std::vector<std::vector<TCell>> Rows;
};

// One open connection of a driver. Every operation raises EDatabaseError on failure.
class IDriverConnection {
public:
    virtual ~IDriverConnection() = default;

    // Runs a batch to its end: every result is drained and its rows discarded; an error in
    // any statement of the batch fails the call. TimeoutSeconds 0 means no time-out.
    virtual void Execute(const std::string& sql, int timeoutSeconds) = 0;
    // Runs a batch and returns the first result that has columns (empty Columns when none
    // has); the rest of the batch is drained, and an error in it fails the call as well.
    virtual TResultSet Query(const std::string& sql, int timeoutSeconds) = 0;

    // Cancels the statement that runs now on this connection, if any (ODBC SQLCancel, an
    // ATTENTION on the wire): its Execute or Query then fails. A driver may also fail every
    // statement that starts later (HY008); TADOConnection does so in any case. Any thread.
    virtual void Cancel() {}

    virtual bool InTransaction() const = 0;
    virtual void BeginTransaction() = 0;
    virtual void CommitTransaction() = 0;
    virtual void RollbackTransaction() = 0;
};

// A database driver: the ODBC one, or the scripted one of the tests.
class IDataDriver {
public:
    virtual ~IDataDriver() = default;

    // Opens a connection for an OLE DB style connection string ("Provider=...;Data
    // Source=...;User ID=...;Password=..."). LoginTimeoutSeconds 0 means no time-out.
    virtual std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString,
                                                       int loginTimeoutSeconds) = 0;
    // The name the connection reports as its provider.
    virtual std::string ProviderName() const = 0;
};
