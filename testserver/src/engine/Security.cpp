// Who may do what: the server roles of the logins, the owners and users of the databases, and
// DROP USER with what keeps a user from going. The stand-in keeps only the rules the
// restructuring run meets.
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

bool Engine::Impl::mayEnter(const Session& s, const std::string& database) {
    return iequals(database, "master") || isSysadmin(s) || ownsDatabase(s, database) || isUserOf(s.login, database);
}

Action Engine::Impl::dropUser(Session& s, Cursor& c) {
    const std::string name = c.name();
    c.expectEnd();
    return [this, &s, name](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        // ALTER ANY USER: the owner of the database and sysadmin have it.
        if (!isUserOf(name, s.database) || !(isSysadmin(s) || ownsDatabase(s, s.database)))
            throw SqlError(15151, "Cannot drop the user '" + name + "', because it does not exist or you do not have permission.");
        // A user that owns a securable or granted a permission stays: "DROP USER (Transact-SQL)".
        struct Hold {
            const char* table;
            const char* column;
            int number;
            const char* text;
        };
        static const Hold holds[] = {
            {"__ts_schemas", "owner", 15138, "The database principal owns a schema in the database, and cannot be dropped."},
            {"__ts_roles", "owner", 15421, "The database principal owns a database role and cannot be dropped."},
            {"__ts_object_owners", "owner", 15183, "The database principal owns objects in the database and cannot be dropped."},
            {"__ts_permissions", "grantor", 15284,
             "The database principal has granted or denied permissions to objects in the database and cannot be dropped."},
        };
        for (const Hold& hold : holds) {
            Stmt q(db, "SELECT 1 FROM " + schema + "." + hold.table + " WHERE " + hold.column + " = ?");
            q.bind(1, name);
            if (q.step() == SQLITE_ROW) throw SqlError(hold.number, hold.text);
        }
        // Its memberships and the permissions granted to it go with it.
        const std::string user = quoteString(name);
        const std::string members = schema + ".__ts_role_members";
        const std::string permissions = schema + ".__ts_permissions";
        changeSecurity(s,
                       "DELETE FROM " + schema + ".__ts_users WHERE name = " + user + "; DELETE FROM " + members + " WHERE member = " +
                           user + "; DELETE FROM " + permissions + " WHERE grantee = " + user,
                       "INSERT INTO " + schema + ".__ts_users VALUES(" + user + "); " + rowsAsInserts(members, "member = " + user) +
                           rowsAsInserts(permissions, "grantee = " + user));
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver

namespace testserver {

std::string Engine::Impl::isMemberOf(const Session& s, const std::string& role) {
    const std::string user = currentUser(s);
    // dbo is a member of every role of its database.
    if (iequals(role, "public") || user == "dbo") return isPrincipalOf(role, s.database) || role.rfind("db_", 0) == 0 ? "1" : "NULL";
    const std::string schema = schemaOf(s.database);
    Stmt q(db, "SELECT 1 FROM " + schema + ".__ts_role_members WHERE role = ? AND member = ?");
    q.bind(1, role).bind(2, user);
    if (q.step() == SQLITE_ROW) return "1";
    return isPrincipalOf(role, s.database) || role.rfind("db_", 0) == 0 ? "0" : "NULL";
}

}  // namespace testserver
