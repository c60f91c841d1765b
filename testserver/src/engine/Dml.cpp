// Queries and row changes: T-SQL text rewritten for SQLite, results as the client receives them.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <map>
#include <utility>

namespace testserver {

namespace {

bool isClauseWord(const Token& t) {
    static const char* words[] = {"where", "order", "group", "having", "join", "inner", "left", "right", "full",
                                  "cross", "on", "union", "set", "values", "select", "outer", "with", "option"};
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.isWord(w); });
}

// Whether toks[i] stands where a table name goes: after FROM, JOIN, INTO, UPDATE, or a DELETE
// without FROM.
bool tablePosition(const std::vector<Token>& toks, std::size_t i, std::size_t from) {
    if (i <= from || !toks[i].isName()) return false;
    const Token& prev = toks[i - 1];
    return prev.isWord("from") || prev.isWord("join") || prev.isWord("into") || prev.isWord("update") ||
           (prev.isWord("delete") && !toks[i].isWord("from"));
}

// "WITH (" after a table: its hints, up to the closing parenthesis.
bool hintsStart(const std::vector<Token>& toks, std::size_t i, std::size_t from) {
    return i > from && toks[i].isWord("with") && i + 1 < toks.size() && toks[i + 1].isSymbol("(");
}

// Applies the hints from toks[i] ("WITH") on; returns the index of the closing parenthesis.
std::size_t readHints(const std::vector<Token>& toks, std::size_t i, TableUse* use) {
    for (i += 2; i < toks.size() && !toks[i].isSymbol(")"); ++i) {
        const Token& h = toks[i];
        if (h.isSymbol(",")) continue;
        if (h.isWord("tablockx") || h.isWord("xlock")) {
            if (use) use->mode = std::max(use->mode, LockMode::Exclusive);
            if (use && h.isWord("tablockx")) use->wholeTable = true;
        } else if (h.isWord("tablock")) {
            if (use) use->wholeTable = true;
        } else if (h.isWord("holdlock") || h.isWord("serializable")) {
            if (use) use->holdToEnd = true;
        } else if (h.isWord("nolock") || h.isWord("readuncommitted")) {
            if (use) use->unlocked = use->mode == LockMode::Shared;
        } else if (!(h.isWord("tablock") || h.isWord("rowlock") || h.isWord("paglock") || h.isWord("readcommitted"))) {
            throw syntaxError(h.raw);
        }
    }
    if (i >= toks.size()) throw syntaxError(toks.back().raw);
    return i;
}

Column columnOf(sqlite3_stmt* st, int i) {
    Column c;
    std::string name = sqlite3_column_name(st, i) ? sqlite3_column_name(st, i) : "";
    const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '#' || ch == '$' || ch == '@' || static_cast<unsigned char>(ch) >= 0x80;
    }) && !std::isdigit(static_cast<unsigned char>(name[0]));
    c.name = plain ? name : std::string();
    const char* decl = sqlite3_column_decltype(st, i);
    const std::string d = decl ? lower(decl) : std::string();
    auto lengthIn = [&](int fallback) {
        const auto p = d.find('(');
        if (p == std::string::npos) return fallback;
        const int n = std::atoi(d.c_str() + p + 1);
        return n > 0 && n <= 4000 ? n : 4000;
    };
    if (!d.empty()) {
        if (d.find("bigint") != std::string::npos) {
            c.type = ColType::BigInt;
        } else if (d.find("int") != std::string::npos || d == "bit") {
            c.type = ColType::Int;
        } else if (d.find("float") != std::string::npos || d.find("real") != std::string::npos ||
                   d.find("dec") != std::string::npos || d.find("numeric") != std::string::npos) {
            c.type = ColType::Float;
        } else if (d.rfind("nchar", 0) == 0 || d.rfind("char", 0) == 0) {
            c.type = ColType::NChar;
            c.length = lengthIn(1);
        } else {
            c.type = ColType::NVarChar;
            c.length = lengthIn(4000);
        }
        return c;
    }
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: {
            const long long v = sqlite3_column_int64(st, i);
            c.type = (v >= INT32_MIN && v <= INT32_MAX) ? ColType::Int : ColType::BigInt;
            break;
        }
        case SQLITE_FLOAT:
            c.type = ColType::Float;
            break;
        case SQLITE_NULL:
            c.type = ColType::Int;
            break;
        default:
            c.type = ColType::NVarChar;
            c.length = 4000;
    }
    return c;
}

Value valueOf(sqlite3_stmt* st, int i, const Column& c) {
    const int type = sqlite3_column_type(st, i);
    if (type == SQLITE_NULL) return std::monostate{};
    switch (c.type) {
        case ColType::Int: {
            const long long v = sqlite3_column_int64(st, i);
            if (v < INT32_MIN || v > INT32_MAX)
                throw SqlError(8115, "Arithmetic overflow error converting expression to data type int.");
            return static_cast<std::int64_t>(v);
        }
        case ColType::BigInt:
            return static_cast<std::int64_t>(sqlite3_column_int64(st, i));
        case ColType::Float:
            return sqlite3_column_double(st, i);
        default: {
            const auto* p = sqlite3_column_text(st, i);
            std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            if (c.type == ColType::NChar && static_cast<int>(v.size()) < c.length) v.resize(static_cast<std::size_t>(c.length), ' ');
            return v;
        }
    }
}

}  // namespace

std::string Engine::Impl::translate(const Session& s, const std::vector<Token>& toks, std::size_t from, const Params& params,
                      TableRef* firstTarget) {
    std::string out;
    std::string limit;
    bool targetSet = false;
    auto emit = [&](const std::string& piece) {
        if (!out.empty()) out.push_back(' ');
        out += piece;
    };
    for (std::size_t i = from; i < toks.size(); ++i) {
        const Token& t = toks[i];
        const Token* prev = i > from ? &toks[i - 1] : nullptr;
        if (hintsStart(toks, i, from)) {
            // Table hints are for the locks, taken before the statement runs; SQLite gets none.
            i = readHints(toks, i, nullptr);
            continue;
        }
        if (tablePosition(toks, i, from)) {
            const bool deleteFrom = prev->isWord("from") && i >= from + 2 && toks[i - 2].isWord("delete");
            std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end());
            Cursor c(rest);
            ObjectName n = c.objectName();
            i += c.index() - 1;
            const Token* after = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
            const bool hasAlias = after && (after->isWord("as") || (after->isName() && !isClauseWord(*after)));
            const bool fromClause = prev->isWord("from") && !deleteFrom;
            if (auto view = systemView(s, n)) {
                emit(*view + (hasAlias ? "" : " AS " + quoteIdent(n.object())));
                continue;
            }
            TableRef ref = resolveTable(s, n);
            if (firstTarget && !targetSet) {
                *firstTarget = ref;
                targetSet = true;
            }
            emit(ref.sql());
            if ((fromClause || prev->isWord("join")) && !hasAlias) emit("AS " + quoteIdent(n.object()));
            continue;
        }
        if (t.isWord("top") && prev && (prev->isWord("select") || prev->isWord("distinct")) && i + 1 < toks.size()) {
            std::size_t j = i + 1;
            bool paren = toks[j].isSymbol("(");
            if (paren) ++j;
            if (j < toks.size() && toks[j].kind == Token::Kind::Number) {
                limit = toks[j].text;
                i = j + (paren ? 1 : 0);
                continue;
            }
        }
        if (t.isWord("object_id") && i + 3 < toks.size() && toks[i + 1].isSymbol("(") &&
            toks[i + 2].kind == Token::Kind::String && toks[i + 3].isSymbol(")")) {
            emit(objectIdLiteral(s, toks[i + 2].text));
            i += 3;
            continue;
        }
        if (auto apply = crossApply(s, toks, i, params)) {
            emit(*apply);
            continue;
        }
        if (auto builtin = builtinFunction(s, toks, i, params)) {
            emit(*builtin);
            continue;
        }
        if (t.isWord("db_name") && i + 2 < toks.size() && toks[i + 1].isSymbol("(") && toks[i + 2].isSymbol(")")) {
            emit(quoteString(s.database));
            i += 2;
            continue;
        }
        switch (t.kind) {
            case Token::Kind::Quoted:
                emit(quoteIdent(t.text));
                break;
            case Token::Kind::String:
                emit(quoteString(t.text));
                break;
            case Token::Kind::Variable: {
                const std::string v = lower(t.text);
                if (v == "@@version") {
                    emit("'moks-testserver, a stand-in for Microsoft SQL Server'");
                } else if (v == "@@servername") {
                    emit("'MOKSTEST'");
                } else if (v == "@@trancount") {
                    emit(std::to_string(s.tranCount));
                } else if (v == "@@spid") {
                    emit(std::to_string(s.id));
                } else if (auto p = params.find(v); p != params.end()) {
                    emit(p->second);
                } else if (auto local = s.variables.find(v); local != s.variables.end()) {
                    emit(local->second);
                } else {
                    throw SqlError(137, "Must declare the scalar variable \"" + t.text + "\".", 15, 2, true);
                }
                break;
            }
            case Token::Kind::Word:
                if (t.isWord("isnull"))
                    emit("ifnull");
                else if (t.isWord("len"))
                    emit("length");
                else
                    emit(t.text);
                break;
            default:
                emit(t.text);
        }
    }
    if (!limit.empty()) emit("LIMIT " + limit);
    return out;
}

void Engine::Impl::runQuery(const std::string& sql, ResultSink& sink) {
    Stmt q(db, sql);
    if (!q.ok()) fail(q.message());
    const int n = sqlite3_column_count(q.get());
    int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(q.message());
    std::vector<Column> cols;
    for (int i = 0; i < n; ++i) cols.push_back(columnOf(q.get(), i));
    sink.columns(cols);
    std::int64_t count = 0;
    std::vector<Value> values(static_cast<std::size_t>(n));
    while (rc == SQLITE_ROW) {
        for (int i = 0; i < n; ++i) values[static_cast<std::size_t>(i)] = valueOf(q.get(), i, cols[static_cast<std::size_t>(i)]);
        sink.row(values);
        ++count;
        rc = q.step();
    }
    if (rc != SQLITE_DONE) fail(q.message());
    sink.statementDone(curcmd::Select, true, count);
}

void Engine::Impl::runChange(const std::string& sql, const TableRef* target, std::uint16_t cmd, ResultSink& sink) {
    Stmt q(db, sql);
    if (!q.ok()) fail(q.message(), target);
    if (q.step() != SQLITE_DONE) fail(q.message(), target);
    sink.statementDone(cmd, true, sqlite3_changes64(db));
}

std::vector<TableUse> Engine::Impl::tableUses(const std::vector<Token>& toks, bool change) {
    std::vector<TableUse> uses;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (hintsStart(toks, i, 0)) {
            i = readHints(toks, i, uses.empty() ? nullptr : &uses.back());
            continue;
        }
        if (!tablePosition(toks, i, 0)) continue;
        std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end());
        Cursor c(rest);
        TableUse use;
        use.name = c.objectName();
        use.mode = change && uses.empty() ? LockMode::Exclusive : LockMode::Shared;
        uses.push_back(std::move(use));
        i += c.index() - 1;
    }
    return uses;
}

// "Collation Precedence": two column references (implicit labels) of different collations
// cannot be compared without COLLATE. Checked where both sides are written alias.column; a
// name that does not resolve is left to the translation, which names the error.
void Engine::Impl::refuseCollationConflicts(const Session& s, const std::vector<Token>& toks) {
    std::map<std::string, TableRef> tables;  // by lower-case alias and table name
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (!tablePosition(toks, i, 0)) continue;
        std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end());
        Cursor c(rest);
        const ObjectName n = c.objectName();
        i += c.index() - 1;
        std::string alias;
        if (i + 1 < toks.size() && toks[i + 1].isWord("as") && i + 2 < toks.size()) alias = toks[i + 2].text;
        else if (i + 1 < toks.size() && toks[i + 1].isName() && !isClauseWord(toks[i + 1])) alias = toks[i + 1].text;
        try {
            if (systemView(s, n)) continue;
            const TableRef ref = resolveTable(s, n);
            tables[lower(n.object())] = ref;
            if (!alias.empty()) tables[lower(alias)] = ref;
        } catch (const SqlError&) {
        }
    }
    // The collation of the column toks[at + 2] of the table toks[at] ("t.c"), or "".
    auto collationAt = [&](std::size_t at) -> std::string {
        if (at + 2 >= toks.size() || !toks[at].isName() || !toks[at + 1].isSymbol(".") || !toks[at + 2].isName()) return {};
        const auto table = tables.find(lower(toks[at].text));
        if (table == tables.end()) return {};
        const auto object = findObject(table->second.schema, table->second.table);
        if (!object) return {};
        Stmt q(db, "SELECT collation_name FROM " + table->second.schema + ".__ts_column_collations WHERE object_id = ? AND name = ?");
        q.bind(1, object->id).bind(2, toks[at + 2].text);
        return q.step() == SQLITE_ROW ? q.text(0) : std::string();
    };
    static const std::pair<const char*, const char*> operations[] = {
        {"=", "equal to"}, {"<>", "not equal to"}, {"!=", "not equal to"}, {"<", "less than"},
        {">", "greater than"}, {"<=", "less than or equal to"}, {">=", "greater than or equal to"}};
    for (std::size_t i = 3; i + 3 < toks.size(); ++i) {
        const auto op = std::find_if(std::begin(operations), std::end(operations), [&](const auto& o) { return toks[i].isSymbol(o.first); });
        if (op == std::end(operations)) continue;
        if (i + 4 < toks.size() && toks[i + 4].isWord("collate")) continue;
        const std::string left = collationAt(i - 3);
        const std::string right = collationAt(i + 1);
        if (!left.empty() && !right.empty() && !iequals(left, right))
            throw SqlError(468, "Cannot resolve the collation conflict between \"" + left + "\" and \"" + right + "\" in the " +
                                    op->second + " operation.");
    }
}

Action Engine::Impl::parseSelect(Session& s, const std::vector<Token>& toks, const Params& params) {
    return [this, &s, toks, params, uses = tableUses(toks, false)](ResultSink& sink) {
        lockTables(s, uses);
        refuseCollationConflicts(s, toks);
        runQuery(translate(s, toks, 0, params), sink);
    };
}

// INSERT without INTO and DELETE without FROM are T-SQL only: SQLite gets the word added.
Action Engine::Impl::parseChange(Session& s, const std::vector<Token>& toks, const Params& params) {
    const Token& first = toks.front();
    const std::uint16_t cmd = first.isWord("insert") ? curcmd::Insert : first.isWord("update") ? curcmd::Update : curcmd::Delete;
    std::vector<Token> fixed = toks;
    if (first.isWord("insert") && toks.size() > 1 && !toks[1].isWord("into")) {
        Token into = toks[0];
        into.text = into.raw = "INTO";
        fixed.insert(fixed.begin() + 1, into);
    }
    if (first.isWord("delete") && toks.size() > 1 && !toks[1].isWord("from")) {
        Token from = toks[0];
        from.text = from.raw = "FROM";
        fixed.insert(fixed.begin() + 1, from);
    }
    // The SELECT of an INSERT ... SELECT: its first word at the top level.
    std::size_t selectAt = 0;
    if (cmd == curcmd::Insert) {
        int depth = 0;
        for (std::size_t i = 1; i < fixed.size() && !selectAt; ++i) {
            if (fixed[i].isSymbol("(")) ++depth;
            if (fixed[i].isSymbol(")")) --depth;
            if (depth == 0 && fixed[i].isWord("select")) selectAt = i;
        }
    }
    return [this, &s, fixed, params, cmd, selectAt, uses = tableUses(fixed, true)](ResultSink& sink) {
        // A copy in slices waits its --slow delay between them, not before the first.
        const double slow = selectAt ? std::exchange(s.pendingSlowSeconds, 0.0) : 0.0;
        lockTables(s, uses);
        TableRef target;
        const std::string sql = translate(s, fixed, 0, params, &target);
        noteRowChange(s, target, cmd);
        if (selectAt)
            runInsertSelect(s, sql, translate(s, fixed, selectAt, params), target, slow, sink);
        else
            runChange(sql, &target, cmd, sink);
    };
}

}  // namespace testserver

namespace testserver {

Action Engine::Impl::parseIf(Session& s, const std::vector<Token>& toks, const Params& params) {
    Cursor c(toks);
    c.expectWord("if");
    const bool negated = c.acceptWord("not");
    c.expectWord("exists");
    const std::size_t open = c.index();
    c.expectSymbol("(");
    int depth = 1;
    while (depth > 0) {
        const Token& t = c.next();
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")")) --depth;
    }
    const std::vector<Token> query(toks.begin() + static_cast<std::ptrdiff_t>(open + 1),
                                   toks.begin() + static_cast<std::ptrdiff_t>(c.index() - 1));
    if (query.empty() || !query.front().isWord("select")) throw syntaxError(toks[open].raw);
    const std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(c.index()), toks.end());
    if (rest.empty()) throw syntaxError(toks.back().raw);
    Action then = parseStatement(s, rest, params);
    return [this, &s, query, params, negated, then, uses = tableUses(query, false)](ResultSink& sink) {
        lockTables(s, uses);
        Stmt q(db, "SELECT EXISTS(" + translate(s, query, 0, params) + ")");
        if (!q.ok()) fail(q.message());
        if (q.step() != SQLITE_ROW) fail(q.message());
        if ((q.integer(0) != 0) != negated) then(sink);
    };
}

}  // namespace testserver
