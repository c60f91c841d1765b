// The stand-in's statement splitter. Only an SQL error may escape; the statements hold the
// batch's tokens in order, none lost or added but the separating semicolons; each
// statement's text is the batch's text from its first token on.
#include "engine/Lexer.h"
#include "engine/SqlError.h"

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"

using namespace testserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string sql(reinterpret_cast<const char*>(data), size);
    std::vector<Token> tokens;
    try {
        tokens = tokenize(sql);
    } catch (const SqlError&) {
        try {
            splitStatements(sql);
        } catch (const SqlError&) {
            return 0;
        }
        FUZZ_CHECK(false, "the splitter accepts what the tokenizer refuses");
    }
    const std::vector<StatementTokens> statements = splitStatements(sql);

    std::size_t next = 0;
    std::size_t lastOffset = 0;
    for (const StatementTokens& statement : statements) {
        FUZZ_CHECK(!statement.tokens.empty(), "no empty statement");
        const std::size_t start = statement.tokens.front().offset;
        FUZZ_CHECK(start >= lastOffset, "statements in order");
        lastOffset = start;
        FUZZ_CHECK(sql.compare(start, statement.text.size(), statement.text) == 0,
                   "a statement's text is the batch's from its first token: " +
                       Printable(statement.text));
        for (const Token& token : statement.tokens) {
            while (next < tokens.size() && tokens[next].isSymbol(";") &&
                   !(token.isSymbol(";") && tokens[next].offset == token.offset))
                ++next;
            FUZZ_CHECK(next < tokens.size() && tokens[next].offset == token.offset &&
                           tokens[next].text == token.text,
                       "the statements hold the batch's tokens in order");
            FUZZ_CHECK(token.offset + token.raw.size() <= sql.size() &&
                           sql.compare(token.offset, token.raw.size(), token.raw) == 0,
                       "a token is the text at its place: " + Printable(token.raw));
            ++next;
        }
    }
    while (next < tokens.size() && tokens[next].isSymbol(";"))
        ++next;
    FUZZ_CHECK(next == tokens.size(), "no token is lost after the last statement");
    return 0;
}
