// Splits T-SQL text into tokens and a batch into its statements.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

struct Token {
    enum class Kind { Word, Quoted, String, Number, Variable, Symbol };
    Kind kind;
    std::string text;       // the value: word as written, identifier without brackets, string unescaped
    std::size_t offset = 0; // where the token starts in the batch
    bool unicode = false;   // N'...' literal

    bool isWord(std::string_view w) const;  // an unquoted word, any letter case
    bool isSymbol(std::string_view s) const { return kind == Kind::Symbol && text == s; }
    bool isName() const { return kind == Kind::Word || kind == Kind::Quoted; }
    std::string raw;        // the token as written, for error messages
};

// Tokenises; throws SqlError 105/102 for an unclosed quote or comment.
std::vector<Token> tokenize(std::string_view sql);

struct StatementTokens {
    std::vector<Token> tokens;
    std::string text;  // the statement's own text, without the separating semicolon
    std::size_t line = 1;
};

// Splits a batch at semicolons and at keywords that can only begin a new statement.
std::vector<StatementTokens> splitStatements(std::string_view sql);

std::string lower(std::string_view s);

}  // namespace testserver
