// Who may do what: the server roles of the logins, the owners and users of the databases, and
// DROP USER. The stand-in keeps only the rules the restructuring run meets.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

namespace testserver {

std::string Engine::Impl::serverRole(const Session& s) const {
    // A session without a login is the engine's own (seeding, tests of the engine alone).
    if (s.login.empty() || iequals(s.login, "sa")) return "sysadmin";
    const auto found = options.serverRoles.find(lower(s.login));
    return found == options.serverRoles.end() ? std::string() : found->second;
}

bool Engine::Impl::ownsDatabase(const Session& s, const std::string& database) {
    Stmt q(db, "SELECT owner_sid FROM main.__ts_databases WHERE name = ? COLLATE NOCASE");
    q.bind(1, database);
    return q.step() == SQLITE_ROW && iequals(q.text(0), s.login.empty() ? "sa" : s.login);
}

bool Engine::Impl::isUserOf(const std::string& name, const std::string& database) {
    Stmt q(db, "SELECT 1 FROM " + schemaOf(database) + ".__ts_users WHERE name = ?");
    q.bind(1, name);
    return q.step() == SQLITE_ROW;
}

Action Engine::Impl::dropUser(Session& s, Cursor& c) {
    const std::string name = c.name();
    c.expectEnd();
    return [this, &s, name](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        // ALTER ANY USER: the owner of the database and sysadmin have it.
        if (!isUserOf(name, s.database) || !(isSysadmin(s) || ownsDatabase(s, s.database)))
            throw SqlError(15151, "Cannot drop the user '" + name + "', because it does not exist or you do not have permission.");
        if (Transaction* tr = openTransaction(s))
            tr->undo.push_back("INSERT INTO " + schema + ".__ts_users VALUES(" + quoteString(name) + ")");
        Stmt d(db, "DELETE FROM " + schema + ".__ts_users WHERE name = ?");
        d.bind(1, name);
        if (d.step() != SQLITE_DONE) fail(d.message());
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver
