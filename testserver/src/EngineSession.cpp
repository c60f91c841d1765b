// Statements about the session itself: USE, SET, PRINT.
#include "EngineImpl.h"

namespace testserver {

Action Engine::Impl::parseUse(Session& s, Cursor& c) {
    const std::string name = c.name();
    c.expectEnd();
    return [this, &s, name](ResultSink& sink) {
        auto database = findDatabase(name);
        if (!database)
            throw SqlError(911, "Database '" + name + "' does not exist. Make sure that the name is entered correctly.", 16, 1, true);
        const std::string old = s.database;
        s.database = *database;
        sessionDatabases[s.id] = *database;
        sink.databaseChanged(old, *database);
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseSet(Cursor& c) {
    if (c.atEnd() || !c.peek()->isName()) throw c.errorHere();
    return [](ResultSink& sink) { sink.statementDone(0, false, 0); };
}

Action Engine::Impl::parsePrint(Cursor& c) {
    const Token& v = c.next();
    c.expectEnd();
    const std::string text = v.text;
    return [text](ResultSink& sink) {
        sink.info(0, text);
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver
