// Stored procedures called by EXEC or by RPC name.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

namespace testserver {

Action Engine::Impl::parseExec(Session& s, Cursor& c) {
    // EXEC @status = proc: the procedure's return status goes into a local variable.
    std::string status;
    if (!c.atEnd() && c.peek()->kind == Token::Kind::Variable && c.peek(1) && c.peek(1)->isSymbol("=")) {
        status = lower(c.next().text);
        c.next();
        if (!s.variables.count(status)) throw SqlError(137, "Must declare the scalar variable \"" + status + "\".", 15, 2, true);
    }
    ObjectName proc = c.objectName();
    std::vector<std::string> args;
    // The arguments given by name, by lower-case name without its @.
    std::map<std::string, std::string> named;
    while (!c.atEnd()) {
        std::string argName;
        if (c.peek()->kind == Token::Kind::Variable && c.peek(1) && c.peek(1)->isSymbol("=")) {
            argName = lower(c.next().text.substr(1));
            c.next();
        }
        const bool negative = c.acceptSymbol("-");
        const Token& v = c.next();
        if (v.kind != Token::Kind::String && v.kind != Token::Kind::Number && !v.isWord("null")) throw syntaxError(v.raw);
        if (negative && v.kind != Token::Kind::Number) throw syntaxError(v.raw);
        args.push_back(v.isWord("null") ? std::string() : (negative ? "-" : "") + v.text);
        if (!argName.empty()) named[argName] = args.back();
        if (!c.acceptSymbol(",")) break;
    }
    c.expectEnd();
    const std::string name = lower(proc.object());
    // A procedure of another database (moks_1.sys.sp_...) runs there.
    const std::string database = proc.databasePart();
    if (name == "sp_getapplock" || name == "sp_releaseapplock") {
        return [this, &s, name, named, status](ResultSink& sink) {
            const int code = name == "sp_getapplock" ? getAppLock(s, named) : releaseAppLock(s, named);
            if (!status.empty()) s.variables[status] = std::to_string(code);
            sink.statementDone(0, false, 0);
        };
    }
    if (name == "sp_addextendedproperty") {
        return [this, &s, database, named, status](ResultSink& sink) {
            addExtendedProperty(s, database.empty() ? s.database : database, named);
            if (!status.empty()) s.variables[status] = "0";
            sink.statementDone(0, false, 0);
        };
    }
    Action run = [this, &s, name, proc, args](ResultSink& sink) {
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
    return [run, &s, status](ResultSink& sink) {
        run(sink);
        if (!status.empty()) s.variables[status] = "0";
    };
}

// Only a database's own properties (class 0, no level given): what the booster marks moks_1 with.
void Engine::Impl::addExtendedProperty(Session& s, const std::string& name, const std::map<std::string, std::string>& args) {
    const auto database = findDatabase(name);
    if (!database)
        throw SqlError(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.", 16, 1, true);
    if (!iequals(*database, "master") && !isSysadmin(s) && !ownsDatabase(s, *database) && !isUserOf(s.login, *database))
        throw SqlError(916, "The server principal \"" + s.login + "\" is not able to access the database \"" + *database +
                                "\" under the current security context.", 14, 1, true);
    const auto given = [&](const char* key) {
        const auto found = args.find(key);
        return found == args.end() ? std::string() : found->second;
    };
    const std::string property = given("name");
    if (property.empty() || !given("level0type").empty() || !given("level0name").empty())
        throw SqlError(15600, "An invalid parameter or option was specified for procedure 'sys.sp_addextendedproperty'.");
    // A property of the database needs ALTER on it: its owner and sysadmin have that.
    if (!isSysadmin(s) && !ownsDatabase(s, *database))
        throw SqlError(15247, "User does not have permission to perform this action.");
    const std::string table = schemaOf(*database) + ".__ts_extended_properties";
    Stmt exists(db, "SELECT 1 FROM " + table + " WHERE class = 0 AND name = ?");
    exists.bind(1, property);
    if (exists.step() == SQLITE_ROW)
        throw SqlError(15233, "Property cannot be added. Property '" + property + "' already exists for '" + *database + "'.");
    changeSecurity(s, "INSERT INTO " + table + " VALUES(0, 0, 0, " + quoteString(property) + ", " + quoteString(given("value")) + ")",
                   "DELETE FROM " + table + " WHERE class = 0 AND name = " + quoteString(property));
}

}  // namespace testserver
