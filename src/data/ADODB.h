// TADOConnection and TADOQuery: the connection and query components, on a driver.
#pragma once

#include "data/DataDriver.h"
#include "data/LoginGuard.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>

class TADOQuery;

// A connection to the database.
// Threads: the job's thread owns everything here; CancelOpen and Cancel may come from any other
// and touch only FLoginGuard (its own lock), FCancelled and, under FCancelLock, FConnection.
// Lock order: FCancelLock before the driver connection's own lock.
class TADOConnection {
public:
    explicit TADOConnection(std::shared_ptr<IDataDriver> driver);
    // Closes the connection; its queries are detached (their Connection becomes null).
    ~TADOConnection();
    TADOConnection(const TADOConnection&) = delete;
    TADOConnection& operator=(const TADOConnection&) = delete;

    std::string Name;              // component name; empty unless set
    bool LoginPrompt = false;      // there is no login dialog; kept for the callers' clarity
    int CommandTimeout = 30;       // seconds; 0 means none
    int ConnectionTimeout = 15;    // seconds the opening may take (the login time-out)

    const std::string& ConnectionString() const { return FConnectionString; }
    // Setting the connection string of an open connection closes it first.
    void SetConnectionString(const std::string& text);

    // Opens with the connection string; raises EDatabaseError when the server cannot be
    // reached or refuses the login, or when ConnectionTimeout passes first, whatever the
    // driver does meanwhile. Opening an open connection changes nothing.
    void Open();
    // The user name and password here do not override the connection string's; an open
    // connection stays open and unchanged.
    void Open(const std::string& userName, const std::string& password);
    void Close();
    bool Connected() const { return FConnection != nullptr; }
    // Ends an Open that waits for the driver now, and fails every later one. Any thread.
    void CancelOpen() { FLoginGuard.Cancel(); }
    // Ends what the connection does now: an Open that waits (and every later one, as
    // CancelOpen) or the statement that runs; every statement started later fails at once
    // with StatementCancelledText (HY008), so that a cancel is never lost between two
    // statements. Any thread.
    void Cancel();
    bool Cancelled() const { return FCancelled; }

    bool InTransaction() const;
    void BeginTrans();

    // The driver's provider name.
    std::string Provider() const;

    // Runs a statement text on the connection; rows are discarded; failure raises.
    void Execute(const std::string& sql);

    // The number of queries bound to this connection.
    int DataSetCount() const { return static_cast<int>(FQueries.size()); }

    // For TADOQuery: the open driver connection, or EDatabaseError when closed.
    IDriverConnection& DriverConnection();
    // The same for a statement about to start: EDatabaseError HY008 once cancelled.
    IDriverConnection& StatementConnection();
    void Attach(TADOQuery* query);
    void Detach(TADOQuery* query);

private:
    std::shared_ptr<IDataDriver> FDriver;
    std::unique_ptr<IDriverConnection> FConnection;
    std::string FConnectionString;
    std::set<TADOQuery*> FQueries;  // not owned
    TLoginGuard FLoginGuard;
    // Guards FConnection's replacement against Cancel from another thread.
    std::mutex FCancelLock;
    std::atomic<bool> FCancelled{false};
};

enum class TExecuteOption { None, AsyncExecute, AsyncFetch, ExecuteNoRecords };

// A query on a connection. One thread.
class TADOQuery {
public:
    TADOQuery() = default;
    ~TADOQuery();
    TADOQuery(const TADOQuery&) = delete;
    TADOQuery& operator=(const TADOQuery&) = delete;

    std::string Name;
    int CommandTimeout = 30;                          // seconds; 0 means none
    TExecuteOption ExecuteOptions = TExecuteOption::None;
    std::string Filter;
    bool Filtered = false;

    TADOConnection* Connection() const { return FConnection; }
    void SetConnection(TADOConnection* connection);

    const std::string& SQL() const { return FSQL; }
    // Replacing or clearing the text closes an open result.
    void SetSQL(const std::string& text);
    void ClearSQL() { SetSQL(std::string()); }

    // Runs the SQL text as a batch that returns no rows; raises the server's error.
    void ExecSQL();
    // Runs the SQL text and positions on the first row of the first result with columns.
    void Open();
    void Close();
    bool Active() const { return FActive; }

    bool Eof() const;
    void Next();
    // The current row's field as text; empty for NULL or when there is no current row.
    // Raises EDatabaseError when the result has no such column.
    std::string FieldAsString(const std::string& fieldName) const;
    bool FieldIsNull(const std::string& fieldName) const;

private:
    friend class TADOConnection;
    size_t columnIndex(const std::string& fieldName) const;

    TADOConnection* FConnection = nullptr;  // not owned
    std::string FSQL;
    bool FActive = false;
    TResultSet FResult;
    size_t FRow = 0;
};
