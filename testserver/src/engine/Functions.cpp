// Built-in functions that SQLite does not know, answered the way SQL Server answers them:
// server properties, the session's login, permissions and server roles, collations, the
// database's collation.
#include "engine/EngineImpl.h"

#include <algorithm>
#include <iterator>

namespace testserver {

namespace {

// The arguments of the call whose "(" is toks[open], each as its tokens; `close` receives the
// index of the matching ")". Nullopt when the call is not closed.
std::optional<std::vector<std::vector<Token>>> callArguments(const std::vector<Token>& toks, std::size_t open,
                                                             std::size_t& close) {
    std::vector<std::vector<Token>> args(1);
    int depth = 0;
    for (std::size_t i = open; i < toks.size(); ++i) {
        const Token& t = toks[i];
        if (t.isSymbol("(") && depth++ == 0) continue;
        if (t.isSymbol(")") && --depth == 0) {
            close = i;
            if (args.size() == 1 && args[0].empty()) args.clear();
            return args;
        }
        if (depth == 1 && t.isSymbol(","))
            args.emplace_back();
        else
            args.back().push_back(t);
    }
    return std::nullopt;
}

// The text of an argument that is one string literal, else nullopt (NULL, an expression).
std::optional<std::string> literalText(const std::vector<Token>& arg) {
    if (arg.size() == 1 && arg[0].kind == Token::Kind::String) return arg[0].text;
    return std::nullopt;
}

bool isServerRole(const std::string& role) {
    static const char* roles[] = {"sysadmin",  "serveradmin", "securityadmin", "processadmin", "setupadmin",
                                  "bulkadmin", "diskadmin",   "dbcreator",     "public"};
    return std::any_of(std::begin(roles), std::end(roles), [&](const char* r) { return role == r; });
}

}  // namespace

bool Engine::Impl::permissionDenied(const std::string& permission) const {
    return std::any_of(options.deniedPermissions.begin(), options.deniedPermissions.end(),
                       [&](const std::string& p) { return iequals(p, permission); });
}

std::optional<std::string> Engine::Impl::builtinFunction(const Session& s, const std::vector<Token>& toks, std::size_t& i,
                                                         const Params& params) {
    const Token& t = toks[i];
    if (t.kind != Token::Kind::Word) return std::nullopt;
    if (t.isWord("collate") && i + 1 < toks.size() && toks[i + 1].isName()) {
        // SQL Server's case-insensitive collations compare as SQLite's NOCASE; the others
        // byte by byte.
        const std::string name = lower(toks[++i].text);
        return std::string("COLLATE ") + (name.find("_ci_") != std::string::npos || name.ends_with("_ci") ? "NOCASE" : "BINARY");
    }
    if (i + 1 >= toks.size() || !toks[i + 1].isSymbol("(")) return std::nullopt;
    const bool known = t.isWord("serverproperty") || t.isWord("suser_sname") || t.isWord("has_perms_by_name") ||
                       t.isWord("is_srvrolemember") || t.isWord("count_big") || t.isWord("db_id") ||
                       t.isWord("is_member") || t.isWord("applock_test") || t.isWord("databasepropertyex") ||
                       t.isWord("getdate") || t.isWord("datediff");
    if (!known) return std::nullopt;
    if (t.isWord("count_big")) return std::string("count");
    std::size_t close = 0;
    const auto args = callArguments(toks, i + 1, close);
    if (!args) return std::nullopt;
    std::optional<std::string> result;
    if (t.isWord("serverproperty") && args->size() == 1) {
        const std::string property = lower(literalText((*args)[0]).value_or(""));
        const std::string& version = options.productVersion;
        if (property == "productversion")
            result = quoteString(version);
        else if (property == "productmajorversion")
            result = quoteString(version.substr(0, version.find('.')));
        else if (property == "engineedition")
            result = std::to_string(options.engineEdition);
        else
            result = "NULL";
    } else if (t.isWord("db_id") && args->size() == 1) {
        const auto name = literalText((*args)[0]);
        const auto database = name ? findDatabase(*name) : std::nullopt;
        result = "(SELECT database_id FROM main.__ts_databases WHERE name = " + quoteString(database.value_or("")) + ")";
    } else if (t.isWord("getdate") && args->empty()) {
        // The server's local time, as the management views write theirs (localTimeText).
        result = "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')";
    } else if (t.isWord("datediff") && args->size() == 3 && (*args)[0].size() == 1) {
        // Counts the boundaries of whole seconds between the two, as SQL Server's DATEDIFF
        // does; the stand-in knows no other date part.
        const std::string part = lower((*args)[0][0].text);
        if (part == "second" || part == "ss" || part == "s")
            result = "(CAST(strftime('%s', " + translate(s, (*args)[2], 0, params) + ") AS INTEGER) - CAST(strftime('%s', " +
                     translate(s, (*args)[1], 0, params) + ") AS INTEGER))";
    } else if (t.isWord("suser_sname") && args->empty()) {
        result = s.login.empty() ? std::string("NULL") : quoteString(s.login);
    } else if (t.isWord("has_perms_by_name") && args->size() >= 3) {
        // The stand-in checks no permission, so it grants every one it was not told to deny.
        // Of the server's permissions, a login without sysadmin has only what its role gives.
        const auto permission = literalText((*args)[2]);
        const std::string role = serverRole(s);
        const bool serverWide = permission && (iequals(*permission, "CONTROL SERVER") || iequals(*permission, "CREATE ANY DATABASE"));
        const bool roleGrants = role == "sysadmin" || !permission || (role == "dbcreator" && iequals(*permission, "CREATE ANY DATABASE"));
        result = !permission ? "NULL" : permissionDenied(*permission) || (serverWide && !roleGrants) ? "0" : "1";
    } else if (t.isWord("databasepropertyex") && args->size() == 2) {
        // Of the properties only Collation: the database's default collation.
        const auto name = literalText((*args)[0]);
        const auto database = name ? findDatabase(*name) : std::nullopt;
        const bool collation = iequals(literalText((*args)[1]).value_or(""), "collation");
        result = database && collation ? quoteString(databaseCollation(*database)) : std::string("NULL");
    } else if (t.isWord("is_srvrolemember") && args->size() == 2 && !(*args)[1].empty()) {
        // Another login's membership, by any expression that names it: sa and the logins whose
        // --login role it is (no role includes another here).
        const std::string role = lower(literalText((*args)[0]).value_or(""));
        std::string members = role == "sysadmin" ? "'sa'" : "NULL";
        for (const auto& [login, loginRole] : options.serverRoles)
            if (loginRole == role) members += ", " + quoteString(login);
        const std::string login = "lower(" + translate(s, (*args)[1], 0, {}) + ")";
        if (!isServerRole(role))
            result = "NULL";
        else if (role == "public")
            result = "1";
        else
            result = "(CASE WHEN " + login + " IN (" + members + ") THEN 1 ELSE 0 END)";
    } else if (t.isWord("is_srvrolemember") && !args->empty()) {
        const std::string role = lower(literalText((*args)[0]).value_or(""));
        if (!isServerRole(role))
            result = "NULL";
        else if (role == "public")
            result = "1";
        else if (serverRole(s) != "sysadmin")
            result = role == serverRole(s) ? "1" : "0";
        else
            result = options.deniedPermissions.empty() ? "1" : "0";
    } else if (t.isWord("is_member") && args->size() == 1) {
        result = isMemberOf(s, literalText((*args)[0]).value_or(""));
    } else if (t.isWord("applock_test") && args->size() == 4) {
        std::map<std::string, std::string> named;
        const char* names[] = {"dbprincipal", "resource", "lockmode", "lockowner"};
        for (std::size_t k = 0; k < 4; ++k) named[names[k]] = literalText((*args)[k]).value_or("");
        result = appLockFree(s, named) ? "1" : "0";
    }
    if (result) i = close;
    return result;
}

}  // namespace testserver
