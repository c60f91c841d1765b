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

// Words that may follow a table name but are not an alias. This tells "FROM t WHERE" apart from
// "FROM t x".
bool isClauseWord(const Token& t) {
    static const char* words[] = {"where", "order", "group", "having", "join", "inner", "left", "right", "full",
                                  "cross", "on", "union", "set", "values", "select", "outer", "with", "option"};
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.isWord(w); });
}

// Whether toks[i] stands where a table name goes: after FROM, JOIN, INTO, UPDATE, or a DELETE
// without FROM.
bool tablePosition(const std::vector<Token>& toks, std::size_t i, std::size_t from) {
    // Requiring i > from keeps toks[i - 1] inside the slice being read.
    if (i <= from || !toks[i].isName()) return false;
    const Token& prev = toks[i - 1];
    // "DELETE t" puts t in table position, while in "DELETE FROM" the word FROM itself is not
    // taken as a table name.
    return prev.isWord("from") || prev.isWord("join") || prev.isWord("into") || prev.isWord("update") ||
           (prev.isWord("delete") && !toks[i].isWord("from"));
}

// "WITH (" after a table: its hints, up to the closing parenthesis.
bool hintsStart(const std::vector<Token>& toks, std::size_t i, std::size_t from) {
    // Requiring "(" right after WITH means a WITH that is followed by a name is not treated as
    // hints.
    return i > from && toks[i].isWord("with") && i + 1 < toks.size() && toks[i + 1].isSymbol("(");
}

// Applies the hints from toks[i] ("WITH") on; returns the index of the closing parenthesis.
std::size_t readHints(const std::vector<Token>& toks, std::size_t i, TableUse* use) {
    // Scanning starts two tokens past WITH and stops at the first ")".
    for (i += 2; i < toks.size() && !toks[i].isSymbol(")"); ++i) {
        const Token& h = toks[i];
        if (h.isSymbol(",")) continue;
        if (h.isWord("tablockx") || h.isWord("xlock")) {
            // std::max only ever raises the mode, so a use that is already exclusive stays
            // exclusive.
            if (use) use->mode = std::max(use->mode, LockMode::Exclusive);
            if (use && h.isWord("tablockx")) use->wholeTable = true;
        } else if (h.isWord("tablock")) {
            if (use) use->wholeTable = true;
        } else if (h.isWord("holdlock") || h.isWord("serializable")) {
            if (use) use->holdToEnd = true;
        } else if (h.isWord("nolock") || h.isWord("readuncommitted")) {
            // Only a Shared use becomes unlocked; on a use that is already Exclusive the flag is
            // set to false.
            if (use) use->unlocked = use->mode == LockMode::Shared;
        } else if (!(h.isWord("tablock") || h.isWord("rowlock") || h.isWord("paglock") || h.isWord("readcommitted"))) {
            throw syntaxError(h.raw);
        }
    }
    // If no ")" was found, the error points at the last token.
    if (i >= toks.size()) throw syntaxError(toks.back().raw);
    return i;
}

// Works out the column's client name and type. The name is kept only if it is made of identifier
// characters and does not start with a digit, so "count(*)" or "1" becomes an empty name.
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
        // Only a length from 1 to 4000 is kept; any other length becomes 4000. "nvarchar(max)"
        // parses as 0 and "varchar(8000)" is over the limit, so both give 4000.
        return n > 0 && n <= 4000 ? n : 4000;
    };
    if (!d.empty()) {
        // bigint is tested first because "bigint" contains "int". smallint, tinyint and bit become
        // Int, decimal(10,2) becomes Float, and date or datetime falls to NVarChar with length
        // 4000.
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
    // Without a declared type, the type comes from the value in the current row, which is why
    // runQuery steps once before describing the columns. NULL becomes Int.
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER: {
            const long long v = sqlite3_column_int64(st, i);
            // SELECT 3000000000 gives BigInt. A column typed Int from the first row throws 8115 in
            // valueOf if a later row holds a value beyond 32 bits.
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
    // NULL becomes monostate whatever type the column has.
    if (type == SQLITE_NULL) return std::monostate{};
    switch (c.type) {
        case ColType::Int: {
            const long long v = sqlite3_column_int64(st, i);
            // An Int column holding a value such as 2147483648 throws 8115.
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
            // The byte count is read after sqlite3_column_text, so it matches the returned text.
            std::string v(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
            // NChar values shorter than the length are padded with spaces, so nchar(5) "ab" gives
            // "ab   ". Longer values are kept as they are.
            if (c.type == ColType::NChar && static_cast<int>(v.size()) < c.length) v.resize(static_cast<std::size_t>(c.length), ' ');
            return v;
        }
    }
}

}  // namespace

// Rewrites the tokens from `from` onward into SQLite text, with pieces joined by single spaces.
// Table names are resolved, and hints are dropped. TOP becomes LIMIT, OBJECT_ID and DB_NAME with
// literal arguments become literals, variables are replaced, and ISNULL and LEN are renamed.
// firstTarget receives the first real table that is resolved, never a trigger or system view.
std::string Engine::Impl::translate(const Session& s, const std::vector<Token>& toks, std::size_t from, const Params& params,
                      TableRef* firstTarget) {
    std::string out;
    // TOP n of a SELECT at each depth of parentheses: SQLite's LIMIT goes to that SELECT's end.
    std::vector<std::pair<int, std::string>> limits;
    int depth = 0;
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
            // For "DELETE FROM t", fromClause is false, so no AS alias is added there;
            // deleteForSqlite has already written an AS where the statement had an alias.
            const bool deleteFrom = prev->isWord("from") && i >= from + 2 && toks[i - 2].isWord("delete");
            std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(i), toks.end());
            Cursor c(rest);
            ObjectName n = c.objectName();
            // This moves i to the last token of the name, and the loop's ++ then steps past it.
            i += c.index() - 1;
            const Token* after = i + 1 < toks.size() ? &toks[i + 1] : nullptr;
            // An alias is present when the next token is AS, or is a name that is not a clause
            // word.
            const bool hasAlias = after && (after->isWord("as") || (after->isName() && !isClauseWord(*after)));
            const bool fromClause = prev->isWord("from") && !deleteFrom;
            if (auto view = triggerRows(s, n)) {
                // Trigger row views are aliased with the object name in lower case unless the
                // statement gives an alias.
                emit(*view + (hasAlias ? "" : " AS " + quoteIdent(lower(n.object()))));
                continue;
            }
            if (auto view = systemView(s, n)) {
                emit(*view + (hasAlias ? "" : " AS " + quoteIdent(n.object())));
                continue;
            }
            // resolveTable throws for a name it cannot find.
            TableRef ref = resolveTable(s, n);
            if (firstTarget && !targetSet) {
                *firstTarget = ref;
                targetSet = true;
            }
            emit(ref.sql());
            // Tables after FROM and JOIN are aliased with their bare name, so references such as
            // Orders.id keep working after the name is replaced by ref.sql(). INTO and UPDATE
            // targets get no alias.
            if ((fromClause || prev->isWord("join")) && !hasAlias) emit("AS " + quoteIdent(n.object()));
            continue;
        }
        // Only a numeric TOP right after SELECT or DISTINCT is turned into a LIMIT, with or
        // without parentheses. For example, "SELECT TOP 5 a FROM t" becomes "SELECT a FROM t LIMIT
        // 5".
        if (t.isWord("top") && prev && (prev->isWord("select") || prev->isWord("distinct")) && i + 1 < toks.size()) {
            std::size_t j = i + 1;
            bool paren = toks[j].isSymbol("(");
            if (paren) ++j;
            if (j < toks.size() && toks[j].kind == Token::Kind::Number) {
                limits.emplace_back(depth, toks[j].text);
                // i lands on the number, or on the ")" after it when TOP used parentheses.
                i = j + (paren ? 1 : 0);
                continue;
            }
        }
        // For "x IN (SELECT TOP 1 a FROM t)", the "(" raises depth to 1, TOP is recorded at depth
        // 1, and the matching ")" emits "LIMIT 1". The ")" is then emitted by the switch below.
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")")) {
            if (!limits.empty() && limits.back().first == depth) {
                emit("LIMIT " + limits.back().second);
                limits.pop_back();
            }
            --depth;
        }
        // OBJECT_ID with one string literal is replaced by the literal id looked up now, at
        // translation time.
        if (t.isWord("object_id") && i + 3 < toks.size() && toks[i + 1].isSymbol("(") &&
            toks[i + 2].kind == Token::Kind::String && toks[i + 3].isSymbol(")")) {
            emit(objectIdLiteral(s, toks[i + 2].text));
            i += 3;
            continue;
        }
        // OBJECT_ID('name', 'type'): NULL unless the object is of that type.
        if (t.isWord("object_id") && i + 5 < toks.size() && toks[i + 1].isSymbol("(") && toks[i + 2].kind == Token::Kind::String &&
            toks[i + 3].isSymbol(",") && toks[i + 4].kind == Token::Kind::String && toks[i + 5].isSymbol(")")) {
            emit(objectIdLiteral(s, toks[i + 2].text, toks[i + 4].text));
            i += 5;
            continue;
        }
        // crossApply is tried before builtinFunction, and the first one that returns text is
        // emitted.
        if (auto apply = crossApply(s, toks, i, params)) {
            emit(*apply);
            continue;
        }
        if (auto builtin = builtinFunction(s, toks, i, params)) {
            emit(*builtin);
            continue;
        }
        if (t.isWord("db_name") && i + 2 < toks.size() && toks[i + 1].isSymbol("(") && toks[i + 2].isSymbol(")")) {
            // DB_NAME() becomes the session's current database as a string literal.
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
                // Server globals become literals. @@TRANCOUNT and @@SPID are read from the session
                // when the statement is translated, not when SQLite runs it.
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
                // ISNULL becomes ifnull and LEN becomes length; other words pass through as
                // written.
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
    // TOPs still pending at the end belong to SELECTs whose closing ")" never came, such as the
    // outermost one. Their LIMITs are emitted in reverse order of recording.
    for (auto it = limits.rbegin(); it != limits.rend(); ++it) emit("LIMIT " + it->second);
    return out;
}

// Prepares the statement and steps once before describing the columns, because columnOf may need
// the first row's values. It then sends every row to the sink and reports the row count as a
// Select.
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
    // One buffer is reused, and overwritten, for every row.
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

// Lists each table in table position. When change is true, the first table is Exclusive and the
// rest are Shared; for example, INSERT INTO t SELECT ... FROM u locks t Exclusive and u Shared.
// Hints apply to the most recent table; hints that come before any table are read and dropped.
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
    // Tables are recorded under their lower-cased name and, when there is one, under their alias
    // too, found the same way translate finds it.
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
        // Names that are system views or that fail to resolve are skipped here.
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
        // Only the exact pattern name "." name counts as a column reference.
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
    // Starting at 3 lets i - 3 point at the left "t . c"; the right side is toks[i + 1] to toks[i
    // + 3].
    for (std::size_t i = 3; i + 3 < toks.size(); ++i) {
        const auto op = std::find_if(std::begin(operations), std::end(operations), [&](const auto& o) { return toks[i].isSymbol(o.first); });
        if (op == std::end(operations)) continue;
        // COLLATE after the right-hand column skips the check. A COLLATE after the left-hand
        // column leaves no "t . c" pattern at i - 3, so that case is skipped too.
        if (i + 4 < toks.size() && toks[i + 4].isWord("collate")) continue;
        const std::string left = collationAt(i - 3);
        const std::string right = collationAt(i + 1);
        // A conflict needs both collations known and different, compared without regard to case.
        if (!left.empty() && !right.empty() && !iequals(left, right))
            throw SqlError(468, "Cannot resolve the collation conflict between \"" + left + "\" and \"" + right + "\" in the " +
                                    op->second + " operation.");
    }
}

// The table uses are computed at parse time. At run time the statement locks them, checks SELECT
// permission, refuses collation conflicts, and then translates and runs the query while the locks
// are held.
Action Engine::Impl::parseSelect(Session& s, const std::vector<Token>& toks, const Params& params) {
    return [this, &s, toks, params, uses = tableUses(toks, false)](ResultSink& sink) {
        lockTables(s, uses);
        requirePermissions(s, uses, curcmd::Select, false);
        refuseCollationConflicts(s, toks);
        runQuery(translate(s, toks, 0, params), sink);
    };
}

namespace {

// Returns a copy of `at` turned into the given word. Every field of `at` other than kind, text and
// raw is kept.
Token wordLike(const Token& at, const char* word) {
    Token t = at;
    t.kind = Token::Kind::Word;
    t.text = t.raw = word;
    return t;
}

// Where the clause that begins at toks[i] ends: at the next depth-0 token for which `stop` holds.
template <class Stop> std::size_t clauseEnd(const std::vector<Token>& toks, std::size_t i, Stop stop) {
    // Returns toks.size() when no stop token is found. Commas and words inside parentheses never
    // stop the scan.
    int depth = 0;
    for (; i < toks.size(); ++i) {
        if (depth == 0 && stop(toks[i])) break;
        if (toks[i].isSymbol("(")) ++depth;
        if (toks[i].isSymbol(")")) --depth;
    }
    return i;
}

// The T-SQL forms of DELETE as SQLite's DELETE FROM table [AS alias] ...: "DELETE alias FROM
// table alias", "DELETE TOP (n) FROM" (its n returned in `top`), "OUTPUT ... INTO T (cols)"
// (taken out into `output`).
std::vector<Token> deleteForSqlite(const std::vector<Token>& toks, std::string& top, std::optional<OutputInto>& output) {
    // The output starts with the DELETE token. TOP accepts "TOP 5" or "TOP (5)" with a numeric
    // literal only.
    std::vector<Token> out{toks[0]};
    std::size_t i = 1;
    if (i < toks.size() && toks[i].isWord("top")) {
        const bool paren = i + 1 < toks.size() && toks[i + 1].isSymbol("(");
        const std::size_t n = i + (paren ? 2 : 1);
        if (n >= toks.size() || toks[n].kind != Token::Kind::Number || (paren && (n + 1 >= toks.size() || !toks[n + 1].isSymbol(")"))))
            throw syntaxError(toks[i].raw);
        top = toks[n].text;
        i = n + (paren ? 2 : 1);
    }
    // DELETE alias FROM table alias: the first name only says which table of the FROM is meant.
    bool aliasFirst = false;
    // In "DELETE a FROM t a", the leading alias is skipped; only the table after FROM is kept.
    if (i + 1 < toks.size() && toks[i].isName() && !toks[i].isWord("from") && toks[i + 1].isWord("from")) {
        aliasFirst = true;
        ++i;
    }
    // A missing FROM is inserted, so "DELETE t WHERE ..." becomes "DELETE FROM t WHERE ...".
    out.push_back(toks[i].isWord("from") ? toks[i++] : wordLike(toks[0], "FROM"));
    // The table's name, then its alias when one follows.
    const std::size_t nameEnd = [&] {
        std::size_t j = i;
        while (j < toks.size() && (toks[j].isName() || toks[j].isSymbol("."))) {
            if (j > i && toks[j].isName() && !toks[j - 1].isSymbol(".")) break;
            ++j;
        }
        return j;
    }();
    out.insert(out.end(), toks.begin() + static_cast<std::ptrdiff_t>(i), toks.begin() + static_cast<std::ptrdiff_t>(nameEnd));
    i = nameEnd;
    // For the "DELETE alias FROM table alias" form, the trailing alias is kept and written with
    // AS.
    if (aliasFirst && i < toks.size() && toks[i].isName() && !toks[i].isWord("where") && !toks[i].isWord("output") &&
        !toks[i].isWord("with")) {
        out.push_back(wordLike(toks[i], "AS"));
        out.push_back(toks[i++]);
    }
    // Every other token is copied; only the OUTPUT ... INTO clause is taken out.
    for (; i < toks.size(); ++i) {
        if (!toks[i].isWord("output")) {
            out.push_back(toks[i]);
            continue;
        }
        OutputInto o;
        std::size_t j = i + 1;
        for (;;) {
            // Each expression ends at a comma or INTO outside parentheses. For example, "OUTPUT
            // deleted.a, deleted.b INTO log (x, y)" gives two expressions, target log and columns
            // x, y.
            const std::size_t e = clauseEnd(toks, j, [](const Token& t) { return t.isSymbol(",") || t.isWord("into"); });
            // An empty expression, or an OUTPUT without INTO, is a syntax error.
            if (e == j || e >= toks.size()) throw syntaxError(toks[std::min(e, toks.size() - 1)].raw);
            o.expressions.emplace_back(toks.begin() + static_cast<std::ptrdiff_t>(j), toks.begin() + static_cast<std::ptrdiff_t>(e));
            j = e + 1;
            if (toks[e].isWord("into")) break;
        }
        std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(j), toks.end());
        Cursor c(rest);
        o.target = c.objectName();
        if (c.acceptSymbol("(")) {
            do {
                o.columns.push_back(c.name());
            } while (c.acceptSymbol(","));
            c.expectSymbol(")");
        }
        // i moves to the clause's last token, so copying resumes with what follows, such as WHERE.
        i = j + c.index() - 1;
        output = std::move(o);
    }
    return out;
}

}  // namespace

// INSERT without INTO and DELETE without FROM are T-SQL only: SQLite gets the word added.
Action Engine::Impl::parseChange(Session& s, const std::vector<Token>& toks, const Params& params) {
    const Token& first = toks.front();
    // Any statement that is neither INSERT nor UPDATE is treated as a Delete.
    const std::uint16_t cmd = first.isWord("insert") ? curcmd::Insert : first.isWord("update") ? curcmd::Update : curcmd::Delete;
    std::vector<Token> fixed = toks;
    std::string top;
    std::optional<OutputInto> output;
    // For example, "INSERT t VALUES (1)" becomes "INSERT INTO t VALUES (1)".
    if (first.isWord("insert") && toks.size() > 1 && !toks[1].isWord("into")) fixed.insert(fixed.begin() + 1, wordLike(toks[0], "INTO"));
    if (first.isWord("delete") && toks.size() > 1) fixed = deleteForSqlite(toks, top, output);
    std::vector<TableUse> uses = tableUses(fixed, true);
    // "DELETE (Transact-SQL)": a WHERE clause needs SELECT on the table besides DELETE.
    const bool readsTarget = cmd != curcmd::Insert && std::any_of(fixed.begin(), fixed.end(), [](const Token& t) { return t.isWord("where"); });
    std::optional<TableUse> outputUse;
    if (output) {
        TableUse use;
        use.name = output->target;
        use.mode = LockMode::Exclusive;
        outputUse = use;
        uses.push_back(use);
    }
    // The SELECT of an INSERT ... SELECT: its first word at the top level.
    std::size_t selectAt = 0;
    // selectAt stays 0 unless SELECT appears outside parentheses; index 0 is the INSERT token
    // itself, so 0 can only mean none. "INSERT INTO t SELECT a FROM u" sets it, while "INSERT INTO
    // t VALUES ((SELECT 1))" leaves 0.
    if (cmd == curcmd::Insert) {
        int depth = 0;
        for (std::size_t i = 1; i < fixed.size() && !selectAt; ++i) {
            if (fixed[i].isSymbol("(")) ++depth;
            if (fixed[i].isSymbol(")")) --depth;
            if (depth == 0 && fixed[i].isWord("select")) selectAt = i;
        }
    }
    return [this, &s, fixed, params, cmd, uses, top, output, outputUse, readsTarget, selectAt](ResultSink& sink) {
        // A copy in slices waits its --slow delay between them, not before the first.
        const double slow = selectAt ? std::exchange(s.pendingSlowSeconds, 0.0) : 0.0;
        // A statement whose table has triggers (or that has an OUTPUT clause) runs in a
        // transaction, its own when the session has none, so that it and its triggers stand or
        // fall together and its locks last until they are done.
        bool implicit = false;
        auto beginOwn = [&] {
            beginTransaction(s);
            implicit = true;
        };
        auto firesTriggers = [&](const TableRef& t) { return !triggersOn(t, cmd).empty(); };
        // A transaction of the session's own already covers the statement, so no implicit one is
        // started.
        if (s.tranCount == 0) {
            bool needsOwn = output.has_value();
            try {
                // A name that fails to resolve here is reported later, by lockTables or translate.
                needsOwn = needsOwn || firesTriggers(resolveTable(s, uses.front().name));
            } catch (const SqlError&) {
                // Reported below, once the locks are granted.
            }
            if (needsOwn) beginOwn();
        }
        try {
            lockTables(s, uses);
            TableRef target;
            std::string sql = translate(s, fixed, 0, params, &target);
            std::vector<TableUse> read(uses.begin(), uses.end() - (outputUse ? 1 : 0));
            requirePermissions(s, read, cmd, readsTarget);
            if (outputUse) requirePermissions(s, {*outputUse}, curcmd::Insert, false);
            // A trigger made while the statement waited for its table fires too.
            if (s.tranCount == 0 && firesTriggers(target)) {
                beginOwn();
                lockTables(s, uses);
            }
            if (!top.empty()) {
                // DELETE TOP keeps the translated statement from the target onward and turns it
                // into a rowid subquery. For example, with top 2, "DELETE FROM s.t WHERE x = 1"
                // becomes "DELETE FROM s.t WHERE rowid IN (SELECT rowid FROM s.t WHERE x = 1 LIMIT
                // 2)".
                const auto at = sql.find(target.sql());
                sql = "DELETE FROM " + target.sql() + " WHERE rowid IN (SELECT rowid FROM " + sql.substr(at) + " LIMIT " + top + ")";
            }
            // A copy that fires no trigger and returns no rows may go in slices.
            std::optional<std::int64_t> count;
            // runInsertSelect gets the whole statement and, separately, the SELECT translated from
            // selectAt. If it returns no count, the statement runs whole through runRowChange.
            if (selectAt && !output && triggersOn(target, cmd).empty())
                count = runInsertSelect(s, sql, translate(s, fixed, selectAt, params), target, slow);
            if (!count) {
                // The delay is still observed when the statement runs in one piece.
                waitSlow(s, slow);
                count = runRowChange(s, target, sql, cmd, output, sink);
            }
            // An implicit transaction commits before the count is reported. On any exception it is
            // rolled back and the error is rethrown; the session's own transaction is left as it
            // is.
            if (implicit) commitTransaction(s);
            sink.statementDone(cmd, true, *count);
        } catch (...) {
            if (implicit) rollbackTransaction(s);
            throw;
        }
    };
}

}  // namespace testserver

namespace testserver {

// Handles IF [NOT] EXISTS (SELECT ...) statement and IF expression IS [NOT] NULL statement, with
// no ELSE. The following statement is parsed now and runs only when the condition holds.
Action Engine::Impl::parseIf(Session& s, const std::vector<Token>& toks, const Params& params) {
    Cursor c(toks);
    c.expectWord("if");
    const bool negated = c.acceptWord("not");
    if (!c.acceptWord("exists")) {
        // IF <expression> IS [NOT] NULL <statement>
        const std::size_t from = c.index();
        const std::size_t is = clauseEnd(toks, from, [](const Token& t) { return t.isWord("is"); });
        // NOT is allowed only before EXISTS. IS must be found outside parentheses, and something
        // must come before it.
        if (negated || is == from || is >= toks.size()) throw syntaxError(toks[std::min(is, toks.size() - 1)].raw);
        Cursor tail(toks);
        while (tail.index() <= is) tail.next();
        const bool notNull = tail.acceptWord("not");
        tail.expectWord("null");
        const std::vector<Token> expression(toks.begin() + static_cast<std::ptrdiff_t>(from), toks.begin() + static_cast<std::ptrdiff_t>(is));
        const std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(tail.index()), toks.end());
        if (rest.empty()) throw syntaxError(toks.back().raw);
        Action then = parseStatement(s, rest, params);
        return [this, &s, expression, params, notNull, then](ResultSink& sink) {
            // The expression is evaluated alone, without taking table locks.
            Stmt q(db, "SELECT (" + translate(s, expression, 0, params) + ") IS NULL");
            if (!q.ok()) fail(q.message());
            if (q.step() != SQLITE_ROW) fail(q.message());
            // IS NULL with a null value gives 1, which differs from notNull false, so the
            // statement runs. IS NOT NULL with a value gives 0, which differs from true, so it
            // runs as well.
            if ((q.integer(0) != 0) != notNull) then(sink);
        };
    }
    const std::size_t open = c.index();
    c.expectSymbol("(");
    // Reads on to the ")" that matches the first "(", counting nested parentheses.
    int depth = 1;
    while (depth > 0) {
        const Token& t = c.next();
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")")) --depth;
    }
    const std::vector<Token> query(toks.begin() + static_cast<std::ptrdiff_t>(open + 1),
                                   toks.begin() + static_cast<std::ptrdiff_t>(c.index() - 1));
    // The text inside the parentheses must be a SELECT.
    if (query.empty() || !query.front().isWord("select")) throw syntaxError(toks[open].raw);
    const std::vector<Token> rest(toks.begin() + static_cast<std::ptrdiff_t>(c.index()), toks.end());
    if (rest.empty()) throw syntaxError(toks.back().raw);
    Action then = parseStatement(s, rest, params);
    // Locks and permissions cover only the EXISTS query; the following statement's Action takes
    // its own.
    return [this, &s, query, params, negated, then, uses = tableUses(query, false)](ResultSink& sink) {
        lockTables(s, uses);
        requirePermissions(s, uses, curcmd::Select, false);
        Stmt q(db, "SELECT EXISTS(" + translate(s, query, 0, params) + ")");
        if (!q.ok()) fail(q.message());
        if (q.step() != SQLITE_ROW) fail(q.message());
        // NOT flips the result: the statement runs when EXISTS is false.
        if ((q.integer(0) != 0) != negated) then(sink);
    };
}

}  // namespace testserver
