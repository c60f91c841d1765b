// What every part of the statement interpreter shares: SQL quoting, a self-finalising SQLite
// statement, the token cursor, names of objects and tables.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "engine/Lexer.h"
#include "engine/SqlError.h"

namespace testserver {

// Each double quote inside is doubled: a"b becomes "a""b".
inline std::string quoteIdent(std::string_view s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Each single quote inside is doubled: it's becomes 'it''s'.
inline std::string quoteString(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// Both sides are compared as lowercased copies made by lower.
inline bool iequals(std::string_view a, std::string_view b) { return lower(a) == lower(b); }

// A prepared SQLite statement that finalises itself.
class Stmt {
public:
    Stmt(sqlite3* db, const std::string& sql) : db_(db) {
        // On failure the handle stays null and the error text is kept. Callers check ok() before
        // they step, as the uses in this code do.
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK) {
            message_ = sqlite3_errmsg(db);
            stmt_ = nullptr;
        }
    }
    // sqlite3_finalize accepts a null handle without harm, so a failed prepare needs no special
    // case here.
    ~Stmt() { sqlite3_finalize(stmt_); }
    // Copying is forbidden because two copies would finalise the same handle.
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    const std::string& message() const { return message_; }
    sqlite3_stmt* get() const { return stmt_; }
    Stmt& bind(int i, std::string_view v) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed string may die after bind.
        // Returning *this allows chains such as bind(1, role).bind(2, user).
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& bind(int i, long long v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code (message() tells).
    int step() {
        const int rc = sqlite3_step(stmt_);
        // The message is updated only on error; a row or the end of the rows leaves the old text
        // in place.
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) message_ = sqlite3_errmsg(db_);
        return rc;
    }
    std::string text(int col) const {
        const auto* p = sqlite3_column_text(stmt_, col);
        // The length comes from column_bytes, so embedded NULs survive. A NULL column reads as the
        // empty string, and only isNull tells the two apart.
        return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }
    long long integer(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    std::string message_;
};

struct ObjectName {
    std::vector<std::string> parts;  // 1 to 3 parts; an empty part means "the default"
    std::string display() const {
        std::string out;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (i) out += ".";
            out += parts[i];
        }
        return out;
    }
    // Parts are counted from the right: for db.s.t the schema part is s and the database part is
    // db, and for a bare t both are empty. object() assumes at least one part, which objectName
    // always supplies.
    const std::string& object() const { return parts.back(); }
    std::string schemaPart() const { return parts.size() >= 2 ? parts[parts.size() - 2] : std::string(); }
    std::string databasePart() const { return parts.size() >= 3 ? parts[parts.size() - 3] : std::string(); }
};

// Walks the tokens of one statement.
class Cursor {
public:
    // Only a reference to the tokens is kept, so the vector must outlive the cursor.
    explicit Cursor(const std::vector<Token>& t) : t_(t) {}
    bool atEnd() const { return i_ >= t_.size(); }
    std::size_t index() const { return i_; }
    // Returns null past the end instead of throwing.
    const Token* peek(std::size_t k = 0) const { return i_ + k < t_.size() ? &t_[i_ + k] : nullptr; }
    const Token& next() {
        if (atEnd()) throw errorHere();
        return t_[i_++];
    }
    bool acceptWord(std::string_view w) {
        if (!atEnd() && t_[i_].isWord(w)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expectWord(std::string_view w) {
        if (!acceptWord(w)) throw errorHere();
    }
    bool acceptSymbol(std::string_view s) {
        if (!atEnd() && t_[i_].isSymbol(s)) {
            ++i_;
            return true;
        }
        return false;
    }
    void expectSymbol(std::string_view s) {
        if (!acceptSymbol(s)) throw errorHere();
    }
    std::string name() {
        if (atEnd() || !t_[i_].isName()) throw errorHere();
        return t_[i_++].text;
    }
    ObjectName objectName() {
        ObjectName n;
        n.parts.push_back(name());
        while (acceptSymbol(".")) {
            // A second dot leaves an empty part: "a..b" gives the parts a, empty and b, where the
            // empty part means the default schema.
            if (!atEnd() && t_[i_].isSymbol(".")) {
                n.parts.emplace_back();
                continue;
            }
            n.parts.push_back(name());
        }
        // Four or more parts raise error 117, which ends the batch.
        if (n.parts.size() > 3) throw SqlError(117, "The object name '" + n.display() + "' contains more than the maximum number of prefixes. The maximum is 2.", 15, 1, true);
        return n;
    }
    void expectEnd() {
        if (!atEnd()) throw errorHere();
    }
    SqlError errorHere() const {
        // The error names the current token, or the last token once the end is reached, or nothing
        // when the statement has no tokens.
        if (t_.empty()) return syntaxError("");
        return syntaxError(i_ < t_.size() ? t_[i_].raw : t_.back().raw);
    }

private:
    const std::vector<Token>& t_;
    std::size_t i_ = 0;
};

struct TableRef {
    std::string database;  // as recorded
    std::string schema;    // SQLite schema of the database
    std::string table;     // the table's name as stored
    // For schema main and table t this gives main."t".
    std::string sql() const { return schema + "." + quoteIdent(table); }  // schema is already quoted
};

struct ObjectRow {
    long long id = 0;
    std::string name, type, base;
};

struct ColumnDef {
    std::string name, type;
    bool notNull = false;
    std::string collation;  // COLLATE of a character column; empty: the database's own
};

struct KeyDef {
    std::string name;
    bool clustered = true;
    std::vector<std::string> columns;
};

// FOREIGN KEY (columns) REFERENCES table: only the catalogue keeps it; rows are not checked.
struct ForeignKeyDef {
    std::string name;
    std::vector<std::string> columns;
    ObjectName referenced;
};

}  // namespace testserver
