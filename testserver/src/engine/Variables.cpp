// Local variables: DECLARE gives a batch a variable (NULL until set), EXEC @v = proc sets it to
// the procedure's return status, and a later statement of the batch reads it. A variable lives
// for its batch only, as in SQL Server.
#include "engine/EngineImpl.h"

namespace testserver {

namespace {

// DECLARE's types: the stand-in keeps every value as the SQL literal it was given, so a type is
// checked for its form only.
void skipType(Cursor& c) {
    c.acceptWord("as");
    c.name();
    if (c.acceptSymbol("(")) {
        while (!c.atEnd() && !c.peek()->isSymbol(")")) c.next();
        c.expectSymbol(")");
    }
}

// A constant a DECLARE may give its variable: a number (with its sign), a string or NULL.
std::string constantOf(Cursor& c) {
    const bool negative = c.acceptSymbol("-");
    const Token& v = c.next();
    if (v.kind == Token::Kind::Number) return (negative ? "-" : "") + v.text;
    if (!negative && v.kind == Token::Kind::String) return quoteString(v.text);
    if (!negative && v.isWord("null")) return "NULL";
    throw syntaxError(v.raw);
}

}  // namespace

Action Engine::Impl::parseDeclare(Session& s, Cursor& c) {
    std::vector<std::pair<std::string, std::string>> declared;
    do {
        const Token& name = c.next();
        if (name.kind != Token::Kind::Variable || name.text.rfind("@@", 0) == 0) throw syntaxError(name.raw);
        skipType(c);
        const std::string value = c.acceptSymbol("=") ? constantOf(c) : "NULL";
        declared.emplace_back(lower(name.text), value);
        // Known from here on, so that the batch's later statements compile.
        s.variables.emplace(lower(name.text), "NULL");
    } while (c.acceptSymbol(","));
    c.expectEnd();
    return [&s, declared](ResultSink& sink) {
        for (const auto& [name, value] : declared) s.variables[name] = value;
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver
