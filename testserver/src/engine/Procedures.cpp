// Stored procedures called by EXEC or by RPC name.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

namespace testserver {

Action Engine::Impl::parseExec(Session& s, Cursor& c) {
    ObjectName proc = c.objectName();
    std::vector<std::string> args;
    while (!c.atEnd()) {
        if (c.peek()->kind == Token::Kind::Variable && c.peek(1) && c.peek(1)->isSymbol("=")) {
            c.next();
            c.next();
        }
        const Token& v = c.next();
        if (v.kind != Token::Kind::String && v.kind != Token::Kind::Number && !v.isWord("null")) throw syntaxError(v.raw);
        args.push_back(v.isWord("null") ? std::string() : v.text);
        if (!c.acceptSymbol(",")) break;
    }
    c.expectEnd();
    const std::string name = lower(proc.object());
    return [this, &s, name, proc, args](ResultSink& sink) {
        if (name == "sp_change_users_login") {
            // The procedure's own order: the open transaction, the option, the right, the user.
            if (s.tranCount > 0)
                throw SqlError(15289, "Terminating this procedure. Cannot have an open transaction when this is run.");
            if (args.empty() || !(iequals(args[0], "auto_fix") || iequals(args[0], "report") || iequals(args[0], "update_one")))
                throw SqlError(15600, "An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'.");
            if (iequals(args[0], "auto_fix")) {
                if (!isSysadmin(s)) throw SqlError(15247, "User does not have permission to perform this action.");
                if (args.size() < 2 || args[1].empty() || !isUserOf(args[1], s.database))
                    throw SqlError(15291, "Terminating this procedure. The User name '" + (args.size() < 2 ? std::string() : args[1]) +
                                              "' is absent or invalid.");
                // A missing login is made only with a password (the fourth argument).
                if (!isLogin(args[1]) && (args.size() < 4 || args[3].empty()))
                    throw SqlError(15600, "An invalid parameter or option was specified for procedure 'sys.sp_change_users_login'.");
                sink.info(15295, "The row for user '" + args[1] + "' will be fixed by updating its login link to a login already in existence.");
                sink.info(15293, "The number of orphaned users fixed by updating users was 1.");
                sink.info(15294, "The number of orphaned users fixed by adding new logins and then updating users was 0.");
                addLogin(args[1]);
            }
            sink.statementDone(0, false, 0);
            return;
        }
        if (name == "sp_changedbowner") {
            if (args.empty() || args[0].empty())
                throw SqlError(201, "Procedure or function 'sp_changedbowner' expects parameter '@loginame', which was not supplied.");
            if (iequals(s.database, "master") || iequals(s.database, "model"))
                throw SqlError(15109, "Cannot change the owner of the master, model, tempdb or distribution database.");
            if (!isLogin(args[0]))
                throw SqlError(15007, "'" + args[0] + "' is not a valid login or you do not have permission.");
            if (isUserOf(args[0], s.database))
                throw SqlError(15110, "The proposed new database owner is already a user or aliased in the database.");
            // TAKE OWNERSHIP of the database (its owner has it), and CONTROL SERVER for a new
            // owner without a user in it: of the fixed server roles only sysadmin has that.
            if (!isSysadmin(s)) throw SqlError(15247, "User does not have permission to perform this action.");
            if (Transaction* tr = openTransaction(s)) {
                Stmt old(db, "SELECT quote(owner_sid) FROM main.__ts_databases WHERE name = ? COLLATE NOCASE");
                old.bind(1, s.database);
                if (old.step() == SQLITE_ROW)
                    tr->undo.push_back("UPDATE main.__ts_databases SET owner_sid = " + old.text(0) + " WHERE name = " +
                                       quoteString(s.database) + " COLLATE NOCASE");
            }
            Stmt u(db, "UPDATE main.__ts_databases SET owner_sid = ? WHERE name = ? COLLATE NOCASE");
            u.bind(1, args[0]).bind(2, s.database);
            if (u.step() != SQLITE_DONE) fail(u.message());
            sink.statementDone(0, false, 0);
            return;
        }
        throw SqlError(2812, "Could not find stored procedure '" + proc.display() + "'.", 16, 62, true);
    };
}

}  // namespace testserver
