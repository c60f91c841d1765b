// The statement interpreter: T-SQL statements run against SQLite files, one file per database.
// This file holds the engine's face and the batch loop; each statement family has a file of its
// own (see EngineImpl.h).
#include "engine/Engine.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

#include "engine/EngineImpl.h"

namespace testserver {

// Declared extern in Engine.h, so other files share this one definition of the folder path, which
// ends in a backslash.
const std::string_view kDefaultDataFolder = "C:\\Program Files\\Microsoft SQL Server\\MSSQL16.MSSQLSERVER\\MSSQL\\DATA\\";

// Consumes the first word and dispatches on it, so each sub-parser starts just after its keyword.
// IF, SELECT and the change statements get the whole token list and the parameters instead of the
// cursor. An unknown first word throws a syntax error naming it.
Action Engine::Impl::parseStatement(Session& s, const std::vector<Token>& toks, const Params& params) {
    Cursor c(toks);
    const Token& first = c.next();
    if (first.isWord("use")) return parseUse(s, c);
    if (first.isWord("set")) return parseSet(s, c);
    if (first.isWord("begin")) return parseBegin(s, c);
    if (first.isWord("commit")) return parseCommit(s, c);
    if (first.isWord("rollback")) return parseRollback(s, c);
    if (first.isWord("print")) return parsePrint(c);
    if (first.isWord("if")) return parseIf(s, toks, params);
    if (first.isWord("exec") || first.isWord("execute")) return parseExec(s, c);
    if (first.isWord("declare")) return parseDeclare(s, c);
    if (first.isWord("create")) {
        if (c.acceptWord("database")) return parseCreateDatabase(s, c);
        if (c.acceptWord("table")) return parseCreateTable(s, c);
        if (c.acceptWord("synonym")) return parseCreateSynonym(s, c);
        if (c.acceptWord("trigger")) return parseCreateTrigger(s, c);
        if (c.acceptWord("schema")) return parseCreateSchema(s, c);
        if (c.acceptWord("role")) return parseCreateRole(s, c);
        if (c.acceptWord("user")) return parseCreateUser(s, c);
        // Any CREATE not matched above is read as an index. For example, CREATE UNIQUE
        // NONCLUSTERED INDEX gives unique true and clustered false, and CREATE CLUSTERED INDEX
        // gives clustered true. Any other word reaches expectWord("index").
        const bool unique = c.acceptWord("unique");
        bool clustered = false;
        if (c.acceptWord("clustered"))
            clustered = true;
        else
            c.acceptWord("nonclustered");
        c.expectWord("index");
        return parseCreateIndex(s, c, unique, clustered);
    }
    if (first.isWord("grant")) return parseGrant(s, c, false);
    if (first.isWord("deny")) return parseGrant(s, c, true);
    if (first.isWord("alter")) {
        if (c.acceptWord("authorization")) return parseAlterAuthorization(s, c);
        if (c.acceptWord("role")) return parseAlterRole(s, c);
        // An ALTER that is neither AUTHORIZATION nor ROLE must be ALTER DATABASE.
        c.expectWord("database");
        return parseAlterDatabase(s, c);
    }
    if (first.isWord("drop")) {
        if (c.acceptWord("table")) return dropObject(s, c, false);
        if (c.acceptWord("synonym")) return dropObject(s, c, true);
        if (c.acceptWord("database")) return dropDatabase(s, c);
        if (c.acceptWord("user")) return dropUser(s, c);
        if (c.acceptWord("trigger")) return dropTrigger(s, c);
        // A DROP of any other kind is reported at the word after DROP.
        throw c.errorHere();
    }
    if (first.isWord("select")) return parseSelect(s, toks, params);
    if (first.isWord("insert") || first.isWord("update") || first.isWord("delete")) return parseChange(s, toks, params);
    throw syntaxError(first.raw);
}

namespace {

std::string capitals(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Whether the statement asks for table locks before it does anything: its --slow wait then
// comes once they are granted.
bool locksTablesFirst(const std::vector<Token>& toks) {
    // Examples: SELECT gives true, CREATE TABLE gives true, and CREATE DATABASE or DROP USER gives
    // false. A lone CREATE gives false, because the size check fails.
    if (toks.empty()) return false;
    const Token& first = toks.front();
    if (first.isWord("select") || first.isWord("insert") || first.isWord("update") || first.isWord("delete")) return true;
    return (first.isWord("create") || first.isWord("drop")) && toks.size() > 1 && !toks[1].isWord("database") &&
           !toks[1].isWord("user") && !toks[1].isWord("schema") && !toks[1].isWord("role");
}

// Whether the statement reads one of the batch's local variables (DECLARE sets them itself).
bool readsLocalVariable(const Session& s, const std::vector<Token>& toks) {
    // Only variables already in s.variables count, so a variable is only seen as read once an
    // earlier DECLARE of this batch has run.
    if (toks.empty() || toks.front().isWord("declare")) return false;
    return std::any_of(toks.begin(), toks.end(), [&](const Token& t) {
        return t.kind == Token::Kind::Variable && s.variables.count(lower(t.text)) > 0;
    });
}

}  // namespace

void Engine::Impl::execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params) {
    // The batch is the session's request (sys.dm_exec_requests) until it ends.
    struct RequestEnd {
        Impl& impl;
        int session;
        // Runs on every way out, including exceptions, so the request entry never outlives the
        // batch.
        ~RequestEnd() { impl.requests.erase(session); }
    } requestEnd{*this, s.id};
    // The request starts with its start time and an empty command, which each statement fills in.
    requests[s.id] = {localTimeText(), ""};
    std::vector<StatementTokens> statements;
    std::vector<Action> actions;
    // Variables belong to one batch, so those from the previous batch are dropped before parsing.
    s.variables.clear();
    try {
        statements = splitStatements(batch);
        for (const auto& st : statements) actions.push_back(parseStatement(s, st.tokens, params));
    } catch (const SqlError& e) {
        sink.error(e, 1);
        return;
    }
    for (std::size_t i = 0; i < statements.size(); ++i) {
        // Faults are matched against the statement's text, so identical statements share the same
        // --fail and --slow behaviour.
        const std::optional<Failure> failure = options.faults.failureOf(statements[i].text);
        const double delay = options.faults.delayOf(statements[i].text);
        // Declared inside the try, so it is destroyed during unwinding. The statement's locks are
        // released and its pending wait is cleared before the catch reports the error.
        struct StatementEnd {
            Impl& impl;
            Session& s;
            ~StatementEnd() {
                s.pendingSlowSeconds = 0;
                impl.releaseStatementLocks(s.id);
            }
        };
        try {
            StatementEnd end{*this, s};
            checkAttention(s);
            if (!statements[i].tokens.empty()) requests[s.id].command = capitals(statements[i].tokens.front().text);
            // A statement that locks tables leaves its delay for after its locks are granted; any
            // other statement waits now.
            if (locksTablesFirst(statements[i].tokens))
                s.pendingSlowSeconds = delay;
            else
                waitSlow(s, delay);
            // The injected failure comes after any immediate wait, with class 16.
            if (failure) throw SqlError(failure->number, failure->message, 16);
            // A statement that reads a local variable is made with the value it has now.
            if (readsLocalVariable(s, statements[i].tokens)) actions[i] = parseStatement(s, statements[i].tokens, params);
            actions[i](sink);
            checkAttention(s);
        } catch (const SqlError& e) {
            // After an attention nothing is sent to the sink, and the remaining statements are
            // skipped.
            if (dynamic_cast<const Attention*>(&e) || s.attention->load()) {
                // The client has stopped listening for this batch; SQL Server rolls the
                // transaction back after an attention under XACT_ABORT, else only the statement.
                if (s.xactAbort) rollbackTransaction(s);
                return;
            }
            // Errors attached as earlier are sent first, on the same line, so the sink receives
            // them in the order they arose.
            for (const SqlError::Earlier& earlier : e.earlier)
                sink.error(SqlError(earlier.number, earlier.text, earlier.cls), statements[i].line);
            sink.error(e, statements[i].line);
            // With XACT_ABORT ON a run-time error ends the batch and undoes the transaction.
            if (s.xactAbort) {
                rollbackTransaction(s);
                return;
            }
            // Without XACT_ABORT, only an error marked endsBatch stops the batch; otherwise the
            // loop goes on to the next statement.
            if (e.endsBatch) return;
        }
    }
}

Engine::Engine(EngineOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->options = std::move(options);
    // An SqlError from opening the store is turned into std::runtime_error, so callers of the
    // constructor need not know SqlError.
    try {
        impl_->open();
    } catch (const SqlError& e) {
        throw std::runtime_error(e.what());
    }
}

Engine::~Engine() {
    // db may be null if open() threw before setting it.
    if (impl_->db) sqlite3_close_v2(impl_->db);
}

void Engine::openSession(Session& s) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessionDatabases[s.id] = s.database;
    // Records the session's start time together with its login, host and program.
    impl_->sessionFacts[s.id] = {s.login, s.hostName, s.programName, localTimeText()};
}

void Engine::closeSession(const Session& s) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->sessionDatabases.erase(s.id);
    impl_->sessionFacts.erase(s.id);
    impl_->deadlockPriorities.erase(s.id);
    impl_->deadlockVictims.erase(s.id);
    if (impl_->transactions.count(s.id)) {
        // rollbackTransaction takes a mutable Session, so a copy is used. Its tranCount is raised
        // to at least 1 so that a transaction recorded for the session is rolled back even when
        // the count says 0.
        Session ending = s;
        ending.tranCount = std::max(ending.tranCount, 1);
        try {
            impl_->rollbackTransaction(ending);
        } catch (const SqlError&) {
            // The connection is gone either way; its locks are released below.
        }
    }
    // Both kinds of lock are released whether or not a rollback happened or failed.
    impl_->releaseLocks(s.id);
    impl_->releaseAppLocks(s.id, true);
}

void Engine::execute(Session& s, std::string_view batch, ResultSink& sink, const Params& params) {
    // A statement waiting for a lock gives the mutex up meanwhile (see lockTables).
    std::unique_lock<std::mutex> lock(impl_->mutex);
    impl_->setRunning(s.id);
    try {
        impl_->execute(s, batch, sink, params);
    } catch (...) {
        // The running marker is cleared on both the normal and the exceptional path before the
        // exception travels on.
        impl_->setRunning(0);
        throw;
    }
    impl_->setRunning(0);
}

// This method takes no lock itself and passes the session straight to interrupt.
void Engine::attention(const Session& s) { impl_->interrupt(s); }

std::optional<std::string> Engine::findDatabase(std::string_view name) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->findDatabase(name);
}

void Engine::seedMoks(long long rows) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    try {
        // Seeding runs under the mutex, and its SqlError is converted as in the constructor.
        impl_->seed(rows);
    } catch (const SqlError& e) {
        throw std::runtime_error(e.what());
    }
}

}  // namespace testserver
