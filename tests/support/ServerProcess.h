// Test helper: starts moks-testserver as a child process and runs batches against it through ODBC.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace booster::test {

struct Diagnostic {
    std::string sqlState;
    long nativeError = 0;
    std::string message;  // the driver's text, e.g. "[FreeTDS][SQL Server]Invalid object name 'x'."
    // The server's own text, without the driver's bracketed prefixes.
    std::string serverText() const;
};

struct ResultSet {
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: NULL
};

struct BatchResult {
    bool connected = false;
    bool ok = false;                // every statement succeeded
    std::vector<ResultSet> sets;    // every result set with columns, in order
    std::vector<Diagnostic> diagnostics;
    // The first error's server text ("" when there was none).
    std::string errorText() const;
    // The rows of the first result set (empty when there was none).
    const std::vector<std::vector<std::optional<std::string>>>& rows() const;
};

// One ODBC connection (FreeTDS driver) that keeps its current database from batch to batch.
class OdbcSession {
public:
    explicit OdbcSession(const std::string& connectionString);
    ~OdbcSession();
    OdbcSession(const OdbcSession&) = delete;
    OdbcSession& operator=(const OdbcSession&) = delete;

    bool connected() const { return connected_; }
    // The diagnostics of the connection attempt.
    const std::vector<Diagnostic>& connectDiagnostics() const { return connectDiagnostics_; }
    // Runs one batch and drains every result.
    BatchResult run(const std::string& batch);

private:
    void* env_ = nullptr;
    void* dbc_ = nullptr;
    bool connected_ = false;
    std::vector<Diagnostic> connectDiagnostics_;
};

// Connects, runs one batch, drains every result and disconnects.
BatchResult runBatch(const std::string& connectionString, const std::string& batch);

// moks-testserver on a free port, in its own temporary data folder unless one is given with --data.
// The constructor returns when the server listens; the destructor ends it with SIGTERM and removes
// the temporary folder.
class TestServer {
public:
    explicit TestServer(std::vector<std::string> args = {"--login", "sa:pw"});
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const { return port_; }
    const std::filesystem::path& dataDir() const { return dataDir_; }

    // An ODBC connection string for the FreeTDS driver (TDS 7.4, UTF-8).
    std::string connectionString(const std::string& user = "sa", const std::string& password = "pw",
                                 const std::string& database = "") const;
    // runBatch with connectionString(user, password).
    BatchResult query(const std::string& batch, const std::string& user = "sa", const std::string& password = "pw") const;

    // Sends SIGTERM and waits; returns the exit code (-1 when it did not end normally).
    int stop();

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::filesystem::path dataDir_;
    bool ownDataDir_ = false;
};

// Where the moks-testserver executable is.
std::filesystem::path testServerExecutable();

}  // namespace booster::test
