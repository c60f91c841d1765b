// The rights of a login inside a database it is a user of: SELECT, INSERT, UPDATE and DELETE on
// a table, granted on the table, its schema or the database, to the user, a role it is a member
// of, or public; the fixed roles db_owner, db_datareader and db_datawriter; DENY before GRANT.
// A trigger reaches the tables of its own owner through the ownership chain without any.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

namespace testserver {

std::string Engine::Impl::ownerOf(const TableRef& t) {
    const auto object = findObject(t.schema, t.table);
    if (object) {
        Stmt own(db, "SELECT owner FROM " + t.schema + ".__ts_object_owners WHERE object_id = ?");
        own.bind(1, object->id);
        if (own.step() == SQLITE_ROW && !own.isNull(0)) return lower(own.text(0));
    }
    Stmt schema(db, "SELECT owner FROM " + t.schema + ".__ts_schemas WHERE name = 'dbo'");
    return schema.step() == SQLITE_ROW && !schema.isNull(0) ? lower(schema.text(0)) : std::string("dbo");
}

bool Engine::Impl::hasPermission(const Session& s, const TableRef& t, const std::string& permission) {
    const std::string& user = s.login;
    const std::string roles = "(SELECT role FROM " + t.schema + ".__ts_role_members WHERE member = ?1)";
    Stmt q(db, "SELECT state FROM " + t.schema + ".__ts_permissions WHERE upper(permission_name) IN (?2, 'CONTROL') AND "
               "((class_desc = 'OBJECT' AND securable = ?3) OR (class_desc = 'SCHEMA' AND securable = 'dbo') OR class_desc = 'DATABASE') "
               "AND (grantee = ?1 OR grantee = 'public' OR grantee IN " + roles + ")");
    if (!q.ok()) fail(q.message());
    q.bind(1, user).bind(2, permission).bind(3, t.table);
    bool granted = false;
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
        if (q.text(0) == "D") return false;
        granted = true;
    }
    if (granted) return true;
    // "Database-level roles": db_owner may do anything, db_datareader read, db_datawriter write.
    Stmt fixed(db, "SELECT 1 FROM " + t.schema + ".__ts_role_members WHERE member = ?1 AND (lower(role) = 'db_owner' OR (lower(role) = "
                   "'db_datareader' AND ?2 = 'SELECT') OR (lower(role) = 'db_datawriter' AND ?2 <> 'SELECT'))");
    fixed.bind(1, user).bind(2, permission);
    return fixed.step() == SQLITE_ROW;
}

void Engine::Impl::requirePermissions(Session& s, const std::vector<TableUse>& uses, std::uint16_t cmd, bool readsTarget) {
    // Only a login without a server role (an application's) meets them: the stand-in's operator
    // logins (sysadmin, dbcreator) keep every right inside a database they are a user of, as
    // HAS_PERMS_BY_NAME answers for them.
    if (s.login.empty() || !serverRole(s).empty()) return;
    for (std::size_t i = 0; i < uses.size(); ++i) {
        const TableUse& use = uses[i];
        if (use.byName || triggerRows(s, use.name) || systemView(s, use.name)) continue;
        TableRef t;
        try {
            t = resolveTable(s, use.name);
        } catch (const SqlError&) {
            continue;  // the statement names the error itself
        }
        if (ownsDatabase(s, t.database)) continue;
        // "Ownership Chains": a trigger reaches a table of its own owner in its own database
        // without a permission on it; a table of another owner breaks the chain.
        const auto frames = firing.find(s.id);
        if (frames != firing.end() && !frames->second.empty() && iequals(frames->second.back().database, t.database) &&
            frames->second.back().owner == ownerOf(t))
            continue;
        std::vector<std::string> needed;
        if (i == 0 && cmd != curcmd::Select) {
            needed.push_back(cmd == curcmd::Insert ? "INSERT" : cmd == curcmd::Update ? "UPDATE" : "DELETE");
            if (readsTarget) needed.push_back("SELECT");
        } else {
            needed.push_back("SELECT");
        }
        for (const std::string& permission : needed)
            if (!hasPermission(s, t, permission))
                throw SqlError(229, "The " + permission + " permission was denied on the object '" + t.table + "', database '" + t.database +
                                        "', schema 'dbo'.",
                               14, 5);
    }
}

}  // namespace testserver
