// Statements about the session itself: USE, SET, PRINT, and its transaction.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

namespace testserver {

// The name is read and the end of the statement checked now, but the lookup and the switch happen
// only when the returned action runs. The action holds the session by reference, so the session
// must outlive it.
Action Engine::Impl::parseUse(Session& s, Cursor& c) {
    const std::string name = c.name();
    c.expectEnd();
    return [this, &s, name](ResultSink& sink) {
        auto database = findDatabase(name);
        if (!database)
            throw SqlError(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.", 16, 1, true);
        // master is always open to every login; any other database needs sysadmin, ownership or a
        // user row there, else error 916 ends the batch.
        if (!mayEnter(s, *database)) throw noAccessError(s.login, *database);
        // The previous database is kept so that the sink can report the change from it to the new
        // one.
        const std::string old = s.database;
        s.database = *database;
        // The new database is recorded in two places, on the session and in the engine's table
        // keyed by session id.
        sessionDatabases[s.id] = *database;
        sink.databaseChanged(old, *database);
        sink.statementDone(0, false, 0);
    };
}

// The first token must be a name, or the error names it. Only XACT_ABORT, LOCK_TIMEOUT, NOCOUNT
// and DEADLOCK_PRIORITY are parsed; any other option is accepted without reading the rest of the
// statement.
Action Engine::Impl::parseSet(Session& s, Cursor& c) {
    if (c.atEnd() || !c.peek()->isName()) throw c.errorHere();
    if (c.acceptWord("xact_abort")) {
        // Exactly ON or OFF must follow, then the end of the statement; anything else is a syntax
        // error at that token.
        const bool on = c.acceptWord("on");
        if (!on) c.expectWord("off");
        c.expectEnd();
        return [&s, on](ResultSink& sink) {
            s.xactAbort = on;
            sink.statementDone(0, false, 0);
        };
    }
    if (c.acceptWord("lock_timeout")) {
        const bool negative = c.acceptSymbol("-");
        const Token& v = c.next();
        // The lexer gives a minus sign as its own symbol, so only plain digits are allowed here;
        // "SET LOCK_TIMEOUT -5" reads the sign, then "5".
        if (v.kind != Token::Kind::Number || v.text.find_first_not_of("0123456789") != std::string::npos) throw syntaxError(v.raw);
        c.expectEnd();
        const long long ms = std::stoll(v.text) * (negative ? -1 : 1);
        return [&s, ms](ResultSink& sink) {
            // Every negative value is stored as -1, so -5 becomes -1, while 0 and 1800 are kept as
            // they are.
            s.lockTimeout = ms < 0 ? -1 : ms;
            sink.statementDone(0, false, 0);
        };
    }
    if (c.acceptWord("nocount")) {
        const bool on = c.acceptWord("on");
        if (!on) c.expectWord("off");
        c.expectEnd();
        return [&s, on](ResultSink& sink) {
            s.noCount = on;
            sink.statementDone(0, false, 0);
        };
    }
    if (c.acceptWord("deadlock_priority")) {
        // "SET DEADLOCK_PRIORITY": LOW is -5, NORMAL 0, HIGH 5, or a number from -10 to 10.
        const bool negative = c.acceptSymbol("-");
        const Token& v = c.next();
        int priority = 0;
        if (v.isWord("low"))
            priority = -5;
        else if (v.isWord("high"))
            priority = 5;
        else if (v.kind == Token::Kind::Number && v.text.find_first_not_of("0123456789") == std::string::npos && v.text.size() < 3)
            priority = std::stoi(v.text) * (negative ? -1 : 1);
        else if (!v.isWord("normal"))
            throw syntaxError(v.raw);
        c.expectEnd();
        if (priority < -10 || priority > 10) throw syntaxError(v.raw);
        return [this, &s, priority](ResultSink& sink) {
            // The priority is kept in the engine's per-session map, not on the Session.
            deadlockPriorities[s.id] = priority;
            sink.statementDone(0, false, 0);
        };
    }
    // Other session options and have no effect here.
    return [](ResultSink& sink) { sink.statementDone(0, false, 0); };
}

Action Engine::Impl::parsePrint(Cursor& c) {
    // A single token must follow; its text, not its raw form, goes out as an informational message
    // with number 0.
    const Token& v = c.next();
    c.expectEnd();
    const std::string text = v.text;
    return [text](ResultSink& sink) {
        sink.info(0, text);
        sink.statementDone(0, false, 0);
    };
}

namespace {

// TRAN, TRANSACTION or WORK and an optional name after BEGIN, COMMIT or ROLLBACK.
void transactionTail(Cursor& c, bool workAllowed) {
    // WORK is taken only when TRAN or TRANSACTION is absent and the caller allows it, and no name
    // may follow it. A name or variable is allowed only after TRAN; "COMMIT t1" fails at expectEnd
    // with a syntax error near t1.
    const bool tran = c.acceptWord("tran") || c.acceptWord("transaction");
    if (!tran && workAllowed && c.acceptWord("work")) {
        c.expectEnd();
        return;
    }
    if (tran && !c.atEnd()) {
        const Token& name = c.next();
        if (!name.isName() && name.kind != Token::Kind::Variable) throw syntaxError(name.raw);
    }
    c.expectEnd();
}

}  // namespace

Action Engine::Impl::parseBegin(Session& s, Cursor& c) {
    // Only BEGIN TRAN[SACTION]: statement blocks (BEGIN ... END) are not understood here.
    if (c.atEnd() || !(c.peek()->isWord("tran") || c.peek()->isWord("transaction"))) throw c.errorHere();
    transactionTail(c, false);
    return [this, &s](ResultSink& sink) {
        beginTransaction(s);
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseCommit(Session& s, Cursor& c) {
    transactionTail(c, true);
    return [this, &s](ResultSink& sink) {
        // The count is checked when the action runs, not at parse time, because earlier statements
        // in the same batch may have changed it.
        if (s.tranCount == 0) throw SqlError(3902, "The COMMIT TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        commitTransaction(s);
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseRollback(Session& s, Cursor& c) {
    transactionTail(c, true);
    return [this, &s](ResultSink& sink) {
        if (s.tranCount == 0) throw SqlError(3903, "The ROLLBACK TRANSACTION request has no corresponding BEGIN TRANSACTION.");
        rollbackTransaction(s);
        sink.statementDone(0, false, 0);
    };
}

void Engine::Impl::refuseInTransaction(const Session& s, const std::string& statement) {
    // Any open transaction, even one nested several levels deep, refuses the statement with error
    // 226.
    if (s.tranCount > 0) throw SqlError(226, statement + " statement not allowed within multi-statement transaction.");
}

}  // namespace testserver
