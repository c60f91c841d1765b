// Test helper: starts moks-testserver as a child process and runs batches against it through ODBC.
#include "ServerProcess.h"

#include <sql.h>
#include <sqlext.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace booster::test {

std::string Diagnostic::serverText() const {
    std::string t = message;
    while (!t.empty() && t.front() == '[') {
        const auto close = t.find(']');
        if (close == std::string::npos) break;
        t.erase(0, close + 1);
    }
    return t;
}

std::string BatchResult::errorText() const {
    for (const auto& d : diagnostics) {
        if (d.sqlState.rfind("01", 0) != 0) return d.serverText();
    }
    return {};
}

const std::vector<std::vector<std::optional<std::string>>>& BatchResult::rows() const {
    static const std::vector<std::vector<std::optional<std::string>>> none;
    return sets.empty() ? none : sets.front().rows;
}

namespace {

void collect(SQLSMALLINT type, SQLHANDLE handle, std::vector<Diagnostic>& out) {
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[2048] = {};
        SQLSMALLINT len = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, text, sizeof text, &len))) break;
        out.push_back({reinterpret_cast<char*>(state), static_cast<long>(native), reinterpret_cast<char*>(text)});
    }
}

void readResultSet(SQLHSTMT stmt, SQLSMALLINT cols, BatchResult& result) {
    ResultSet set;
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
        SQLCHAR name[256] = {};
        SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &nameLen, &type, &size, &digits, &nullable);
        set.columns.emplace_back(reinterpret_cast<char*>(name));
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) {
            collect(SQL_HANDLE_STMT, stmt, result.diagnostics);
            result.ok = false;
            break;
        }
        std::vector<std::optional<std::string>> row;
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
            std::string value;
            bool isNull = false;
            for (;;) {
                char buf[4096];
                SQLLEN ind = 0;
                const SQLRETURN g = SQLGetData(stmt, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buf, sizeof buf, &ind);
                if (g == SQL_NO_DATA) break;
                if (!SQL_SUCCEEDED(g)) break;
                if (ind == SQL_NULL_DATA) {
                    isNull = true;
                    break;
                }
                const std::size_t got = (ind == SQL_NO_TOTAL || ind >= static_cast<SQLLEN>(sizeof buf)) ? sizeof buf - 1 : static_cast<std::size_t>(ind);
                value.append(buf, got);
                if (g == SQL_SUCCESS) break;
            }
            row.push_back(isNull ? std::nullopt : std::optional<std::string>(value));
        }
        set.rows.push_back(std::move(row));
    }
    result.sets.push_back(std::move(set));
}

}  // namespace

OdbcSession::OdbcSession(const std::string& connectionString) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(30), 0);
    env_ = env;
    dbc_ = dbc;
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connectionString.c_str())),
                                          SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    if (rc != SQL_SUCCESS) collect(SQL_HANDLE_DBC, dbc, connectDiagnostics_);
}

OdbcSession::~OdbcSession() {
    if (connected_) SQLDisconnect(static_cast<SQLHDBC>(dbc_));
    SQLFreeHandle(SQL_HANDLE_DBC, static_cast<SQLHDBC>(dbc_));
    SQLFreeHandle(SQL_HANDLE_ENV, static_cast<SQLHENV>(env_));
}

BatchResult OdbcSession::run(const std::string& batch) {
    BatchResult result;
    result.connected = connected_;
    if (!connected_) {
        result.diagnostics = connectDiagnostics_;
        return result;
    }
    result.ok = true;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, static_cast<SQLHDBC>(dbc_), &stmt);
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(batch.c_str())), SQL_NTS);
    for (int guard = 0; guard < 100000 && rc != SQL_NO_DATA; ++guard) {
        if (rc == SQL_ERROR) result.ok = false;
        if (rc == SQL_ERROR || rc == SQL_SUCCESS_WITH_INFO) collect(SQL_HANDLE_STMT, stmt, result.diagnostics);
        if (rc == SQL_INVALID_HANDLE) break;
        if (SQL_SUCCEEDED(rc)) {
            SQLSMALLINT cols = 0;
            SQLNumResultCols(stmt, &cols);
            if (cols > 0) readResultSet(stmt, cols, result);
        }
        rc = SQLMoreResults(stmt);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
}

BatchResult runBatch(const std::string& connectionString, const std::string& batch) {
    OdbcSession session(connectionString);
    return session.run(batch);
}

std::filesystem::path testServerExecutable() {
    if (const char* dir = std::getenv("BOOSTER_BIN_DIR"); dir && *dir) return std::filesystem::path(dir) / "moks-testserver";
    return MOKS_TESTSERVER_PATH;
}

TestServer::TestServer(std::vector<std::string> args) {
    bool hasData = false;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "--data") {
            hasData = true;
            dataDir_ = args[i + 1];
        }
    }
    if (!hasData) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "moks-testserver-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
        dataDir_ = tmpl;
        ownDataDir_ = true;
        args.insert(args.begin(), {"--data", dataDir_.string()});
    }
    if (std::find(args.begin(), args.end(), "--port") == args.end()) args.insert(args.end(), {"--port", "0"});

    const std::string exe = testServerExecutable().string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        pid_ = -1;
        throw std::runtime_error("cannot start " + exe);
    }
    // The first line says where it listens; a large seed may take a while.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        char buf[256];
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        stop();
        if (ownDataDir_) std::filesystem::remove_all(dataDir_);
        throw std::runtime_error("moks-testserver did not start: '" + line + "'");
    }
    port_ = std::atoi(line.c_str() + prefix.size());
}

TestServer::~TestServer() {
    stop();
    if (ownDataDir_) {
        std::error_code ec;
        std::filesystem::remove_all(dataDir_, ec);
    }
}

int TestServer::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    pid_t r = 0;
    while ((r = waitpid(pid_, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r == 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return -1;
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string TestServer::connectionString(const std::string& user, const std::string& password, const std::string& database) const {
    std::string s = "Driver=FreeTDS;Server=127.0.0.1;Port=" + std::to_string(port_) + ";UID=" + user + ";PWD={" + password +
                    "};TDS_Version=7.4;ClientCharset=UTF-8";
    if (!database.empty()) s += ";Database=" + database;
    return s;
}

BatchResult TestServer::query(const std::string& batch, const std::string& user, const std::string& password) const {
    return runBatch(connectionString(user, password), batch);
}

}  // namespace booster::test
