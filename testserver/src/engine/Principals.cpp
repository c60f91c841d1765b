// What database principals own and grant: schemas and roles with an owner, role membership,
// GRANT with its grantor, ALTER AUTHORIZATION, the model database that every new database copies,
// and the catalogue views that show all of it. Owners, members and grantors are kept by name, so
// that the principal_id a view shows is always that of the principal now of that name.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <cctype>

namespace testserver {

namespace {

// The tables of a database that CREATE DATABASE copies from model.
const char* const kModelCopied[] = {"__ts_users", "__ts_schemas", "__ts_roles", "__ts_role_members", "__ts_permissions"};

bool isBuiltInPrincipal(const std::string& name) {
    return iequals(name, "dbo") || iequals(name, "guest") || iequals(name, "public");
}

// "ON [class ::] name" of GRANT and ALTER AUTHORIZATION: the class (OBJECT when none is given)
// and the securable's name as written, one or more parts.
std::pair<std::string, std::string> securable(Cursor& c) {
    std::string cls = "OBJECT";
    if (c.peek(1) && c.peek(1)->isSymbol(":") && c.peek(2) && c.peek(2)->isSymbol(":")) {
        cls = lower(c.name());
        for (char& ch : cls) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        c.expectSymbol(":");
        c.expectSymbol(":");
    }
    return {cls, c.objectName().object()};
}

}  // namespace

std::string Engine::Impl::principalIdSql(const std::string& schema, const std::string& nameExpr) {
    return "(CASE WHEN lower(" + nameExpr + ") = 'dbo' THEN 1 WHEN lower(" + nameExpr + ") = 'guest' THEN 2 WHEN lower(" +
           nameExpr + ") = 'public' THEN 0 ELSE coalesce((SELECT 4 + u.rowid FROM " + schema + ".__ts_users u WHERE u.name = " +
           nameExpr + "), (SELECT 16400 + r.rowid FROM " + schema + ".__ts_roles r WHERE r.name = " + nameExpr + ")) END)";
}

std::string Engine::Impl::currentUser(const Session& s) {
    return isSysadmin(s) || ownsDatabase(s, s.database) ? std::string("dbo") : s.login;
}

bool Engine::Impl::isPrincipalOf(const std::string& name, const std::string& database) {
    if (isBuiltInPrincipal(name) || isUserOf(name, database)) return true;
    Stmt q(db, "SELECT 1 FROM " + schemaOf(database) + ".__ts_roles WHERE name = ?");
    q.bind(1, name);
    return q.step() == SQLITE_ROW;
}

void Engine::Impl::changeSecurity(const Session& s, const std::string& sql, const std::string& undo) {
    if (Transaction* tr = openTransaction(s)) tr->undo.push_back(undo);
    exec(sql);
}

void Engine::Impl::createModel() {
    const std::string folder(kDefaultDataFolder);
    addDatabase("model", "sa", "SQL_Latin1_General_CP1_CI_AS", {{"modeldev", folder + "model.mdf"}},
                {{"modellog", folder + "modellog.ldf"}});
    const std::string m = schemaOf("model");
    for (const std::string& user : options.modelUsers) {
        const std::string u = quoteString(user);
        exec("INSERT OR IGNORE INTO " + m + ".__ts_users VALUES(" + u + ")");
        // What a site's model user may hold, as --model-user-owns asks.
        for (const std::string& what : options.modelUserOwns) {
            if (what == "schema") exec("INSERT OR IGNORE INTO " + m + ".__ts_schemas VALUES(" + u + ", " + u + ")");
            if (what == "role") exec("INSERT OR IGNORE INTO " + m + ".__ts_roles VALUES(" + quoteString(user + "_role") + ", " + u + ")");
            if (what == "member") {
                exec("INSERT OR IGNORE INTO " + m + ".__ts_roles VALUES('app_readers', 'dbo')");
                exec("INSERT OR IGNORE INTO " + m + ".__ts_role_members VALUES('app_readers', " + u + ")");
            }
            if (what == "grant")
                exec("INSERT INTO " + m + ".__ts_permissions VALUES('SCHEMA', 'dbo', 'SELECT', 'G', 'public', " + u + ")");
        }
    }
}

void Engine::Impl::copyModel(const std::string& database) {
    const std::string to = schemaOf(database);
    const std::string from = schemaOf("model");
    for (const char* table : kModelCopied)
        exec("INSERT OR IGNORE INTO " + to + "." + table + " SELECT * FROM " + from + "." + table);
}

Action Engine::Impl::parseCreateSchema(Session& s, Cursor& c) {
    const std::string name = c.name();
    std::string owner = "dbo";
    if (c.acceptWord("authorization")) owner = c.name();
    c.expectEnd();
    return [this, &s, name, owner](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        const bool builtIn = iequals(name, "dbo") || iequals(name, "guest") || iequals(name, "sys") || iequals(name, "INFORMATION_SCHEMA");
        Stmt q(db, "SELECT 1 FROM " + schema + ".__ts_schemas WHERE name = ?");
        q.bind(1, name);
        if (builtIn || q.step() == SQLITE_ROW) throw SqlError(2714, "There is already an object named '" + name + "' in the database.");
        if (!isPrincipalOf(owner, s.database))
            throw SqlError(15151, "Cannot find the user '" + owner + "', because it does not exist or you do not have permission.");
        changeSecurity(s, "INSERT INTO " + schema + ".__ts_schemas VALUES(" + quoteString(name) + ", " + quoteString(owner) + ")",
                       "DELETE FROM " + schema + ".__ts_schemas WHERE name = " + quoteString(name));
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseCreateRole(Session& s, Cursor& c) {
    const std::string name = c.name();
    std::string owner;
    if (c.acceptWord("authorization")) owner = c.name();
    c.expectEnd();
    return [this, &s, name, owner](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        if (isPrincipalOf(name, s.database))
            throw SqlError(15023, "User, group, or role '" + name + "' already exists in the current database.");
        // Without AUTHORIZATION the role belongs to the user that creates it.
        const std::string by = owner.empty() ? currentUser(s) : owner;
        if (!isPrincipalOf(by, s.database))
            throw SqlError(15151, "Cannot find the user '" + by + "', because it does not exist or you do not have permission.");
        changeSecurity(s, "INSERT INTO " + schema + ".__ts_roles VALUES(" + quoteString(name) + ", " + quoteString(by) + ")",
                       "DELETE FROM " + schema + ".__ts_roles WHERE name = " + quoteString(name));
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseCreateUser(Session& s, Cursor& c) {
    const std::string name = c.name();
    if (c.acceptWord("for") || c.acceptWord("from")) {
        c.expectWord("login");
        c.name();
    } else if (c.acceptWord("without")) {
        c.expectWord("login");
    }
    c.expectEnd();
    return [this, &s, name](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        if (isPrincipalOf(name, s.database))
            throw SqlError(15023, "User, group, or role '" + name + "' already exists in the current database.");
        changeSecurity(s, "INSERT INTO " + schema + ".__ts_users VALUES(" + quoteString(name) + ")",
                       "DELETE FROM " + schema + ".__ts_users WHERE name = " + quoteString(name));
        sink.statementDone(0, false, 0);
    };
}

// ALTER ROLE role ADD MEMBER principal (and DROP MEMBER).
Action Engine::Impl::parseAlterRole(Session& s, Cursor& c) {
    const std::string role = c.name();
    const bool add = c.acceptWord("add");
    if (!add) c.expectWord("drop");
    c.expectWord("member");
    const std::string member = c.name();
    c.expectEnd();
    return [this, &s, role, add, member](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        Stmt q(db, "SELECT 1 FROM " + schema + ".__ts_roles WHERE name = ?");
        q.bind(1, role);
        if (q.step() != SQLITE_ROW)
            throw SqlError(15151, "Cannot alter the role '" + role + "', because it does not exist or you do not have permission.");
        if (!isPrincipalOf(member, s.database))
            throw SqlError(15151, "Cannot add the principal '" + member + "', because it does not exist or you do not have permission.");
        const std::string row = "(" + quoteString(role) + ", " + quoteString(member) + ")";
        const std::string where = " WHERE role = " + quoteString(role) + " AND member = " + quoteString(member);
        if (add)
            changeSecurity(s, "INSERT OR IGNORE INTO " + schema + ".__ts_role_members VALUES" + row,
                           "DELETE FROM " + schema + ".__ts_role_members" + where);
        else
            changeSecurity(s, "DELETE FROM " + schema + ".__ts_role_members" + where,
                           rowsAsInserts(schema + ".__ts_role_members", where.substr(7)));
        sink.statementDone(0, false, 0);
    };
}

// GRANT permission[, ...] ON [class ::] securable TO principal [WITH GRANT OPTION] [AS grantor]
// (and DENY). The grantor recorded is the AS principal, else the user that grants. Whether the
// grantor may grant is not checked here.
Action Engine::Impl::parseGrant(Session& s, Cursor& c, bool deny) {
    std::vector<std::string> permissions;
    do {
        std::string permission;
        while (!c.atEnd() && !c.peek()->isSymbol(",") && !c.peek()->isWord("on")) permission += (permission.empty() ? "" : " ") + c.next().text;
        if (permission.empty()) throw c.errorHere();
        for (char& ch : permission) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        permissions.push_back(permission);
    } while (c.acceptSymbol(","));
    c.expectWord("on");
    // Named copies: a lambda may not capture a structured binding with every compiler we use.
    const std::pair<std::string, std::string> named = securable(c);
    const std::string cls = named.first;
    const std::string target = named.second;
    c.expectWord("to");
    const std::string grantee = c.name();
    if (c.acceptWord("with")) {
        c.expectWord("grant");
        c.expectWord("option");
    }
    std::string grantor;
    if (c.acceptWord("as")) grantor = c.name();
    c.expectEnd();
    return [this, &s, permissions, cls, target, grantee, grantor, deny](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        const std::string by = grantor.empty() ? currentUser(s) : grantor;
        if (cls == "OBJECT" && !findObject(schema, target))
            throw SqlError(15151, "Cannot find the object '" + target + "', because it does not exist or you do not have permission.");
        for (const std::string& who : {grantee, by})
            if (!isPrincipalOf(who, s.database))
                throw SqlError(15151, "Cannot find the user '" + who + "', because it does not exist or you do not have permission.");
        for (const std::string& permission : permissions) {
            const std::string values = quoteString(cls) + ", " + quoteString(target) + ", " + quoteString(permission) + ", " +
                                       (deny ? "'D'" : "'G'") + ", " + quoteString(grantee) + ", " + quoteString(by);
            changeSecurity(s, "INSERT INTO " + schema + ".__ts_permissions VALUES(" + values + ")",
                           "DELETE FROM " + schema + ".__ts_permissions WHERE rowid = (SELECT max(rowid) FROM " + schema +
                               ".__ts_permissions)");
        }
        sink.statementDone(0, false, 0);
    };
}

// ALTER AUTHORIZATION ON [SCHEMA | ROLE | OBJECT ::] name TO principal. The page says that every
// permission on the target goes when an entity other than a database gets a new owner.
Action Engine::Impl::parseAlterAuthorization(Session& s, Cursor& c) {
    c.expectWord("on");
    // Named copies: a lambda may not capture a structured binding with every compiler we use.
    const std::pair<std::string, std::string> named = securable(c);
    const std::string cls = named.first;
    const std::string target = named.second;
    c.expectWord("to");
    std::string owner = c.name();
    // TO SCHEMA OWNER: an object goes back to the owner of its schema.
    if (iequals(owner, "schema") && c.acceptWord("owner")) owner.clear();
    c.expectEnd();
    return [this, &s, cls, target, owner](ResultSink& sink) {
        const std::string schema = schemaOf(s.database);
        if (!(isSysadmin(s) || ownsDatabase(s, s.database)))
            throw SqlError(15151, "Cannot alter the " + lower(cls) + " '" + target + "', because it does not exist or you do not have permission.");
        std::string table;
        std::string where;
        if (cls == "SCHEMA") {
            table = schema + ".__ts_schemas";
            where = "name = " + quoteString(target);
        } else if (cls == "ROLE") {
            table = schema + ".__ts_roles";
            where = "name = " + quoteString(target);
        } else if (cls == "OBJECT") {
            const auto object = findObject(schema, target);
            if (!object) throw SqlError(15151, "Cannot find the object '" + target + "', because it does not exist or you do not have permission.");
            table = schema + ".__ts_object_owners";
            where = "object_id = " + std::to_string(object->id);
            exec("INSERT OR IGNORE INTO " + table + " VALUES(" + std::to_string(object->id) + ", NULL)");
        } else {
            throw syntaxError(cls);
        }
        Stmt q(db, "SELECT 1 FROM " + table + " WHERE " + where);
        if (q.step() != SQLITE_ROW)
            throw SqlError(15151, "Cannot find the " + lower(cls) + " '" + target + "', because it does not exist or you do not have permission.");
        if (owner.empty() ? cls != "OBJECT" : !isPrincipalOf(owner, s.database))
            throw SqlError(15151, "Cannot find the user '" + owner + "', because it does not exist or you do not have permission.");
        // The same owner again is no transfer: its permissions stay.
        Stmt now(db, "SELECT owner FROM " + table + " WHERE " + where);
        if (now.step() == SQLITE_ROW && (owner.empty() ? now.isNull(0) : iequals(now.text(0), owner))) {
            sink.statementDone(0, false, 0);
            return;
        }
        const std::string permissions = schema + ".__ts_permissions";
        const std::string onTarget = "class_desc = " + quoteString(cls) + " AND securable = " + quoteString(target);
        const std::string undo = rowsAsInserts(table, where).empty() ? std::string() : "DELETE FROM " + table + " WHERE " + where + "; " +
                                                                                            rowsAsInserts(table, where) +
                                                                                            rowsAsInserts(permissions, onTarget);
        changeSecurity(s, "UPDATE " + table + " SET owner = " + (owner.empty() ? std::string("NULL") : quoteString(owner)) + " WHERE " + where + "; DELETE FROM " + permissions +
                              " WHERE " + onTarget,
                       undo);
        sink.statementDone(0, false, 0);
    };
}

// The catalogue views of principals and what they own, or nullopt for another name.
std::optional<std::string> Engine::Impl::securityView(const std::string& obj, const std::string& schema) {
    const std::string owner = principalIdSql(schema, "x.owner");
    if (obj == "database_principals")
        // A user maps to the login of its name: its sid is the login's (see server_principals).
        return "(SELECT 'public' AS name, 0 AS principal_id, 'R' AS type, 'DATABASE_ROLE' AS type_desc, 1 AS owning_principal_id, "
               "NULL AS sid UNION ALL SELECT 'dbo', 1, 'S', 'SQL_USER', NULL, NULL UNION ALL SELECT 'guest', 2, 'S', 'SQL_USER', NULL, NULL "
               "UNION ALL SELECT name, 4 + rowid, 'S', 'SQL_USER', NULL, name FROM " + schema + ".__ts_users "
               "UNION ALL SELECT x.name, 16400 + x.rowid, 'R', 'DATABASE_ROLE', " + owner + ", NULL FROM " + schema + ".__ts_roles x)";
    if (obj == "schemas")
        return "(SELECT 'dbo' AS name, 1 AS schema_id, 1 AS principal_id UNION ALL SELECT 'guest', 2, 2 "
               "UNION ALL SELECT 'INFORMATION_SCHEMA', 3, 3 UNION ALL SELECT 'sys', 4, 4 "
               "UNION ALL SELECT x.name, 4 + x.rowid, " + owner + " FROM " + schema + ".__ts_schemas x)";
    if (obj == "database_role_members")
        return "(SELECT " + principalIdSql(schema, "m.role") + " AS role_principal_id, " + principalIdSql(schema, "m.member") +
               " AS member_principal_id FROM " + schema + ".__ts_role_members m)";
    if (obj == "database_permissions")
        return "(SELECT CASE p.class_desc WHEN 'DATABASE' THEN 0 WHEN 'OBJECT' THEN 1 WHEN 'SCHEMA' THEN 3 ELSE 4 END AS class, "
               "CASE p.class_desc WHEN 'OBJECT' THEN 'OBJECT_OR_COLUMN' ELSE p.class_desc END AS class_desc, "
               "CASE p.class_desc WHEN 'SCHEMA' THEN (SELECT schema_id FROM (SELECT 'dbo' AS name, 1 AS schema_id UNION ALL "
               "SELECT x.name, 4 + x.rowid FROM " + schema + ".__ts_schemas x) WHERE name = p.securable) "
               "WHEN 'OBJECT' THEN (SELECT o.object_id FROM " + schema + ".__ts_objects o WHERE o.name = p.securable) "
               "WHEN 'ROLE' THEN " + principalIdSql(schema, "p.securable") + " ELSE 0 END AS major_id, "
               + principalIdSql(schema, "p.grantee") + " AS grantee_principal_id, " + principalIdSql(schema, "p.grantor") +
               " AS grantor_principal_id, p.permission_name, p.state, "
               "CASE p.state WHEN 'D' THEN 'DENY' ELSE 'GRANT' END AS state_desc FROM " + schema + ".__ts_permissions p)";
    // No certificate or key can be made here: the views answer, empty.
    if (obj == "certificates" || obj == "asymmetric_keys" || obj == "symmetric_keys")
        return "(SELECT NULL AS name, NULL AS principal_id WHERE 0)";
    return std::nullopt;
}

}  // namespace testserver
