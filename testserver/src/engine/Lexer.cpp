// Splits T-SQL text into tokens and a batch into its statements.
#include "engine/Lexer.h"

#include <algorithm>
#include <cctype>

#include "engine/SqlError.h"

namespace testserver {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool Token::isWord(std::string_view w) const {
    if (kind != Kind::Word || text.size() != w.size()) return false;
    for (std::size_t i = 0; i < w.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(w[i])))
            return false;
    }
    return true;
}

namespace {

bool isWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '#' || c >= 0x80; }
bool isWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '#' || c == '$' || c == '@' || c >= 0x80; }

}  // namespace

std::vector<Token> tokenize(std::string_view sql) {
    std::vector<Token> out;
    std::size_t i = 0;
    const std::size_t n = sql.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(sql[i]);
        if (std::isspace(c)) {
            ++i;
            continue;
        }
        if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            const auto end = sql.find("*/", i + 2);
            if (end == std::string_view::npos) throw SqlError(113, "Missing end comment mark '*/'.", 15, 1, true);
            i = end + 2;
            continue;
        }
        Token t{Token::Kind::Symbol, {}, i, false, {}};
        const std::size_t start = i;
        if ((c == 'N' || c == 'n') && i + 1 < n && sql[i + 1] == '\'') {
            t.unicode = true;
            ++i;
        }
        if (sql[i] == '\'') {
            t.kind = Token::Kind::String;
            ++i;
            for (;;) {
                if (i >= n) throw SqlError(105, "Unclosed quotation mark after the character string '" + t.text + "'.", 15, 1, true);
                if (sql[i] == '\'') {
                    if (i + 1 < n && sql[i + 1] == '\'') {
                        t.text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(sql[i++]);
            }
        } else if (c == '[' || c == '"') {
            const char close = c == '[' ? ']' : '"';
            t.kind = Token::Kind::Quoted;
            ++i;
            for (;;) {
                if (i >= n) throw SqlError(105, "Unclosed quotation mark after the character string '" + t.text + "'.", 15, 1, true);
                if (sql[i] == close) {
                    if (i + 1 < n && sql[i + 1] == close) {
                        t.text.push_back(close);
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                t.text.push_back(sql[i++]);
            }
        } else if (c == '@') {
            t.kind = Token::Kind::Variable;
            ++i;
            while (i < n && isWordChar(static_cast<unsigned char>(sql[i]))) ++i;
            t.text = std::string(sql.substr(start, i - start));
        } else if (isWordStart(c)) {
            t.kind = Token::Kind::Word;
            while (i < n && isWordChar(static_cast<unsigned char>(sql[i]))) ++i;
            t.text = std::string(sql.substr(start, i - start));
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
            t.kind = Token::Kind::Number;
            while (i < n && (std::isalnum(static_cast<unsigned char>(sql[i])) || sql[i] == '.')) {
                if ((sql[i] == 'e' || sql[i] == 'E') && i + 1 < n && (sql[i + 1] == '-' || sql[i + 1] == '+')) ++i;
                ++i;
            }
            t.text = std::string(sql.substr(start, i - start));
        } else {
            static const char* twoChar[] = {"<>", "<=", ">=", "!=", "!<", "!>"};
            t.kind = Token::Kind::Symbol;
            std::size_t len = 1;
            for (const char* op : twoChar) {
                if (sql.substr(i, 2) == op) len = 2;
            }
            t.text = std::string(sql.substr(i, len));
            i += len;
        }
        t.raw = std::string(sql.substr(start, i - start));
        out.push_back(std::move(t));
    }
    return out;
}

namespace {

bool startsStatement(const Token& t) {
    static const char* words[] = {"use", "select", "insert", "create", "drop", "exec", "execute",
                                  "alter", "delete", "update", "set", "print", "declare", "begin",
                                  "commit", "rollback", "waitfor", "if"};
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return t.isWord(w); });
}

// Whether a statement-starting keyword at this point still belongs to the current statement.
bool continuesStatement(const std::vector<Token>& current, const Token& t) {
    if (current.empty()) return true;
    const Token& first = current.front();
    // DROP TABLE IF EXISTS and the like.
    if (t.isWord("if")) return current.back().kind == Token::Kind::Word && !startsStatement(current.back());
    // IF <condition> <statement>: the first statement after the condition is IF's own; what
    // follows it is judged as it would be after that statement alone.
    if (first.isWord("if")) {
        int depth = 0;
        for (std::size_t i = 1; i < current.size(); ++i) {
            if (current[i].isSymbol("(")) ++depth;
            if (current[i].isSymbol(")")) --depth;
            if (depth == 0 && current[i].kind == Token::Kind::Word && startsStatement(current[i]))
                return continuesStatement(std::vector<Token>(current.begin() + static_cast<std::ptrdiff_t>(i), current.end()), t);
        }
        return true;
    }
    if (t.isWord("select") && first.isWord("insert")) {
        return std::none_of(current.begin() + 1, current.end(),
                            [](const Token& x) { return x.isWord("select") || x.isWord("values"); });
    }
    if (t.isWord("set") && (first.isWord("alter") || first.isWord("update"))) return true;
    // UNION [ALL], EXCEPT and INTERSECT join the next SELECT to this one.
    if (t.isWord("select") && (current.back().isWord("union") || current.back().isWord("all") ||
                               current.back().isWord("except") || current.back().isWord("intersect")))
        return true;
    // GRANT SELECT, DENY INSERT ...: the permission names a statement.
    if (first.isWord("grant") || first.isWord("deny")) return true;
    if (first.isWord("begin") && (t.isWord("transaction") || t.isWord("tran"))) return true;
    return false;
}

}  // namespace

std::vector<StatementTokens> splitStatements(std::string_view sql) {
    const std::vector<Token> tokens = tokenize(sql);
    std::vector<StatementTokens> out;
    StatementTokens cur;
    int depth = 0;
    std::size_t startOffset = 0;
    auto close = [&](std::size_t endOffset) {
        if (!cur.tokens.empty()) {
            cur.text = std::string(sql.substr(startOffset, endOffset - startOffset));
            while (!cur.text.empty() && std::isspace(static_cast<unsigned char>(cur.text.back()))) cur.text.pop_back();
            cur.line = 1 + static_cast<std::size_t>(std::count(sql.begin(), sql.begin() + static_cast<std::ptrdiff_t>(startOffset), '\n'));
            out.push_back(std::move(cur));
        }
        cur = StatementTokens{};
    };
    for (const Token& t : tokens) {
        // CREATE TRIGGER's body runs to the end of the batch, semicolons and all.
        if (cur.tokens.size() >= 2 && cur.tokens[0].isWord("create") && cur.tokens[1].isWord("trigger")) {
            cur.tokens.push_back(t);
            continue;
        }
        if (t.isSymbol("(")) ++depth;
        if (t.isSymbol(")")) --depth;
        if (t.isSymbol(";") && depth <= 0) {
            close(t.offset);
            depth = 0;
            continue;
        }
        if (depth == 0 && t.kind == Token::Kind::Word && startsStatement(t) && !cur.tokens.empty() &&
            !continuesStatement(cur.tokens, t)) {
            close(t.offset);
        }
        if (cur.tokens.empty()) startOffset = t.offset;
        cur.tokens.push_back(t);
    }
    close(sql.size());
    return out;
}

}  // namespace testserver
