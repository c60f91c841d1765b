// Triggers: AFTER INSERT, UPDATE and DELETE triggers fire once per statement, however many rows it
// changed (none too), inside its transaction, and read its new and old rows as `inserted` and
// `deleted`. SQLite's pre-update hook tells which rows a statement changed; the same rows undo
// it on ROLLBACK and feed OUTPUT ... INTO.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>

namespace testserver {

ChangedRows::~ChangedRows() {
    // Each value was made by sqlite3_value_dup in recordChange, so it is owned here and freed
    // exactly once.
    for (auto* rows : {&oldRows, &newRows})
        for (Row& r : *rows)
            for (sqlite3_value* v : r.values) sqlite3_value_free(v);
}

void Engine::Impl::recordChange(void* context, sqlite3* db, int op, const char* database, const char* table,
                                sqlite3_int64 oldRowid, sqlite3_int64 newRowid) {
    ChangedRows* rows = static_cast<Impl*>(context)->capturing;
    // Set as SQLite's pre-update hook with the Impl as context. Rows are kept only while
    // runRowChange has set capturing, only at depth 0 (leaving out changes made by SQLite's own
    // triggers), and only for the target table, compared in lower case.
    if (!rows || sqlite3_preupdate_depth(db) != 0 || lower(database) != rows->schema || lower(table) != rows->table) return;
    const int n = sqlite3_preupdate_count(db);
    auto take = [&](bool old, long long rowid) {
        ChangedRows::Row r;
        r.rowid = rowid;
        for (int i = 0; i < n; ++i) {
            sqlite3_value* v = nullptr;
            if (old)
                sqlite3_preupdate_old(db, i, &v);
            else
                sqlite3_preupdate_new(db, i, &v);
            // The value SQLite hands over lives only during the hook, so a copy is kept.
            r.values.push_back(sqlite3_value_dup(v));
        }
        (old ? rows->oldRows : rows->newRows).push_back(std::move(r));
    };
    // An UPDATE yields an old row and a new row, whose rowids may differ; an INSERT only a new
    // one, a DELETE only an old one.
    if (op != SQLITE_INSERT) take(true, oldRowid);
    if (op != SQLITE_DELETE) take(false, newRowid);
}

void Engine::Impl::storeRows(const std::string& aside, const std::vector<ChangedRows::Row>& rows, std::size_t columns) {
    // The aside's first column is the row id, so there are columns + 1 placeholders: with 3
    // columns, "?, ?, ?, ?".
    std::string marks = "?";
    for (std::size_t i = 0; i < columns; ++i) marks += ", ?";
    Stmt ins(db, "INSERT INTO " + aside + " VALUES(" + marks + ")");
    if (!ins.ok()) fail(ins.message());
    for (const ChangedRows::Row& r : rows) {
        ins.bind(1, r.rowid);
        // Values bind from position 2, after the row id; any beyond the column count are skipped.
        for (std::size_t i = 0; i < r.values.size() && i < columns; ++i)
            sqlite3_bind_value(ins.get(), static_cast<int>(i) + 2, r.values[i]);
        if (ins.step() != SQLITE_DONE) fail(ins.message());
        // Resetting lets the one prepared statement be reused for every row.
        sqlite3_reset(ins.get());
    }
}

std::vector<ObjectRow> Engine::Impl::triggersOn(const TableRef& t, std::uint16_t cmd) {
    std::vector<ObjectRow> out;
    // An unknown table has no triggers.
    const auto table = findObject(t.schema, t.table);
    if (!table) return out;
    // Any command other than Insert or Update counts as DELETE.
    const std::string event = cmd == curcmd::Insert ? "INSERT" : cmd == curcmd::Update ? "UPDATE" : "DELETE";
    Stmt q(db, "SELECT object_id, name, type, base_object_name FROM " + t.schema +
                   ".__ts_objects WHERE type = 'TR' AND parent_object_id = ? ORDER BY object_id");
    q.bind(1, table->id);
    while (q.step() == SQLITE_ROW) {
        ObjectRow r{q.integer(0), q.text(1), q.text(2), q.text(3)};
        // base_object_name: the events, a line break, the body.
        const std::string events = r.base.substr(0, r.base.find('\n'));
        // Commas around both sides match whole entries only: events "INSERT,UPDATE" becomes
        // ",INSERT,UPDATE," which contains ",UPDATE," but would not match a part of a longer event
        // name.
        if (("," + events + ",").find("," + event + ",") != std::string::npos) out.push_back(std::move(r));
    }
    return out;
}

std::optional<std::string> Engine::Impl::triggerRows(const Session& s, const ObjectName& n) {
    // Only a one-part name can mean inserted or deleted; the session's innermost firing frame
    // supplies the subquery text, so a nested trigger sees its own statement's rows. Outside a
    // trigger nothing resolves.
    if (n.parts.size() != 1) return std::nullopt;
    const auto frames = firing.find(s.id);
    if (frames == firing.end() || frames->second.empty()) return std::nullopt;
    if (iequals(n.object(), "inserted")) return frames->second.back().inserted;
    if (iequals(n.object(), "deleted")) return frames->second.back().deleted;
    return std::nullopt;
}

namespace {

// What a trigger's statements report: their rows and errors, and their row counts only while
// the trigger has not SET NOCOUNT ON, so that the firing statement's count stays the client's.
class TriggerSink : public ResultSink {
public:
    // Both are references: the sink and the trigger's session copy must outlive it, as they do as
    // locals of fireTrigger.
    TriggerSink(ResultSink& to, const Session& inner) : to_(to), inner_(inner) {}
    void columns(const std::vector<Column>& cols) override { to_.columns(cols); }
    void row(const std::vector<Value>& values) override { to_.row(values); }
    void statementDone(std::uint16_t curCmd, bool hasCount, std::int64_t count) override {
        // noCount is read at each statement, so a SET NOCOUNT ON inside the trigger silences its
        // later counts; counts go to innerStatementDone, not to statementDone.
        if (hasCount && !inner_.noCount) to_.innerStatementDone(curCmd, count);
    }
    void error(const SqlError& e, std::size_t line) override { to_.error(e, line); }
    void info(int number, const std::string& text) override { to_.info(number, text); }
    // A USE inside the trigger changes only its own session copy, so the client hears nothing of
    // it.
    void databaseChanged(const std::string&, const std::string&) override {}

private:
    ResultSink& to_;
    const Session& inner_;
};

}  // namespace

void Engine::Impl::fireTrigger(Session& s, const ObjectRow& trigger, const TriggerFrame& frame, ResultSink& sink) {
    const auto newline = trigger.base.find('\n');
    // The body is everything after the first line break; a value with no line break gives an empty
    // body.
    const std::string body = newline == std::string::npos ? std::string() : trigger.base.substr(newline + 1);
    // The trigger runs in its table's database, on the caller's login and transaction; its SET
    // options start as the caller's and what it sets ends with it.
    Session inner = s;
    inner.database = frame.database;
    // The caller's variables are cleared because a trigger does not see the firing batch's
    // variables.
    inner.variables.clear();
    TriggerSink triggerSink(sink, inner);
    // "CREATE TRIGGER": triggers nest up to 32 levels.
    if (firing[s.id].size() >= 32) {
        rollbackTransaction(s);
        throw SqlError(217, "Maximum stored procedure, function, trigger, or view nesting level exceeded (limit 32).", 16, 1, true);
    }
    firing[s.id].push_back(frame);
    // The frame records which trigger runs, so runRowChange can keep that trigger from firing
    // again on its own changes.
    firing[s.id].back().trigger = trigger.id;
    // The destructor pops the frame on every exit, thrown errors included, and drops the session's
    // entry once empty, so an empty frame list never stays in the map.
    struct Leave {
        Impl& impl;
        int session;
        ~Leave() {
            auto& frames = impl.firing[session];
            frames.pop_back();
            if (frames.empty()) impl.firing.erase(session);
        }
    } leave{*this, s.id};
    try {
        std::vector<Action> actions;
        // Every statement is parsed before any runs, so a parse error runs none of the body and
        // goes through the same rollback as a run error.
        for (const StatementTokens& st : splitStatements(body)) actions.push_back(parseStatement(inner, st.tokens, {}));
        for (Action& action : actions) {
            // An attention is checked before each statement, so a client cancel stops the trigger
            // between its statements.
            checkAttention(s);
            action(triggerSink);
        }
        // The trigger may have begun, committed or rolled back on its copy; the caller takes on
        // the resulting count.
        s.tranCount = inner.tranCount;
    } catch (const SqlError& e) {
        // An attention passes through unchanged, without the rollback below.
        if (dynamic_cast<const Attention*>(&e)) throw;
        // "CREATE TRIGGER": an error in a trigger ends the batch and rolls the whole
        // transaction back, the firing statement's included.
        s.tranCount = inner.tranCount;
        rollbackTransaction(s);
        SqlError ended = e;
        ended.endsBatch = true;
        throw ended;
    }
}

std::int64_t Engine::Impl::runRowChange(Session& s, const TableRef& target, const std::string& sql, std::uint16_t cmd,
                                        const std::optional<OutputInto>& output, ResultSink& sink) {
    // Runs one INSERT, UPDATE or DELETE and returns its changed row count, taking a direct path
    // when nothing needs the changed rows and otherwise capturing them into two aside tables.
    std::vector<ObjectRow> triggers = triggersOn(target, cmd);
    // RECURSIVE_TRIGGERS OFF (every database's default here): a trigger does not fire again for
    // its own changes of its table.
    if (const auto frames = firing.find(s.id); frames != firing.end() && !frames->second.empty())
        std::erase_if(triggers, [&](const ObjectRow& t) { return t.id == frames->second.back().trigger; });
    Transaction* open = openTransaction(s);
    const bool settled = open && open->settled.count(target.sql()) > 0;
    // The changed rows are kept where a trigger or OUTPUT reads them, and where an open
    // transaction's rollback needs them (an UPDATE or DELETE: an INSERT's own rows are those
    // above the highest row id before it, see noteRowChange).
    if (triggers.empty() && !output && !(open && !settled && cmd != curcmd::Insert)) {
        noteRowChange(s, target, cmd);
        Stmt q(db, sql);
        if (!q.ok()) fail(q.message(), &target);
        if (q.step() != SQLITE_DONE) fail(q.message(), &target);
        return sqlite3_changes64(db);
    }
    std::int64_t count = 0;
    {
        std::vector<std::string> columns;
        {
            Stmt info(db, "SELECT name FROM " + target.schema + ".pragma_table_info(" + quoteString(target.table) + ")");
            while (info.step() == SQLITE_ROW) columns.push_back(info.text(0));
        }
        std::string columnList;
        for (const std::string& c : columns) columnList += (columnList.empty() ? "" : ", ") + quoteIdent(c);
        ChangedRows rows;
        // Surrounding double quotes are stripped and the name lower-cased to compare with what the
        // hook gets, e.g. "Main" quoted becomes main.
        rows.schema = target.schema.size() > 1 && target.schema.front() == '"' ? target.schema.substr(1, target.schema.size() - 2)
                                                                                : target.schema;
        rows.schema = lower(rows.schema);
        rows.table = lower(target.table);
        {
            Stmt q(db, sql);
            if (!q.ok()) fail(q.message(), &target);
            // capturing points at a local only for the step and is cleared before fail can throw,
            // so the hook never writes into rows once it is gone.
            capturing = &rows;
            const int rc = q.step();
            capturing = nullptr;
            if (rc != SQLITE_DONE) fail(q.message(), &target);
            count = sqlite3_changes64(db);
        }
        // Two fresh asides in the target's schema; both are made even when one stays empty, as the
        // old one does for an INSERT.
        const std::string oldAside = target.schema + "." + quoteIdent(asideName(s));
        const std::string newAside = target.schema + "." + quoteIdent(asideName(s));
        atomically("changed_rows", [&] {
            for (const std::string* aside : {&oldAside, &newAside})
                exec("CREATE TABLE " + *aside + " AS SELECT rowid AS ts_rowid, " + columnList + " FROM " + target.sql() + " WHERE 0");
            storeRows(oldAside, rows.oldRows, columns.size());
            storeRows(newAside, rows.newRows, columns.size());
        });
        Transaction& tr = transactions[s.id];
        const std::string drops = "DROP TABLE " + oldAside + "; DROP TABLE " + newAside;
        // The undo deletes the rows whose ids are in the new aside and reinserts the old rows with
        // their row ids, then drops the asides; for a settled table only the drops, since the
        // table's own DROP undoes its rows. COMMIT just drops them.
        tr.undo.push_back(settled ? drops
                                  : "DELETE FROM " + target.sql() + " WHERE rowid IN (SELECT ts_rowid FROM " + newAside +
                                        "); INSERT INTO " + target.sql() + "(rowid, " + columnList + ") SELECT * FROM " + oldAside +
                                        "; " + drops);
        tr.onCommit.push_back(drops);
        if (output) {
            // OUTPUT ... INTO: the statement's rows, written as it ends, in its transaction.
            const TableRef into = resolveTable(s, output->target);
            std::string values;
            for (const auto& expression : output->expressions) {
                std::string piece;
                for (const Token& t : expression)
                    piece += t.kind == Token::Kind::Quoted ? quoteIdent(t.text) : t.kind == Token::Kind::String ? quoteString(t.text) : t.text;
                values += (values.empty() ? "" : ", ") + piece;
            }
            std::string intoColumns;
            for (const std::string& c : output->columns) intoColumns += (intoColumns.empty() ? "" : ", ") + quoteIdent(c);
            // An UPDATE joins old and new rows on their original row id, so each output row sees
            // both deleted and inserted values.
            const std::string source = cmd == curcmd::Delete ? oldAside + " AS deleted"
                                     : cmd == curcmd::Insert ? newAside + " AS inserted"
                                                             : oldAside + " AS deleted JOIN " + newAside +
                                                                   " AS inserted ON inserted.ts_rowid = deleted.ts_rowid";
            // The row id mark is taken before the insert, so a rollback also removes the output
            // rows.
            noteRowChange(s, into, curcmd::Insert);
            Stmt q(db, "INSERT INTO " + into.sql() + (intoColumns.empty() ? "" : " (" + intoColumns + ")") + " SELECT " + values +
                           " FROM " + source);
            if (!q.ok()) fail(q.message(), &into);
            if (q.step() != SQLITE_DONE) fail(q.message(), &into);
        }
        if (!triggers.empty()) {
            // Each subquery lists only the table's columns, leaving ts_rowid out of what inserted
            // and deleted show.
            const TriggerFrame frame{"(SELECT " + columnList + " FROM " + newAside + ")",
                                     "(SELECT " + columnList + " FROM " + oldAside + ")", target.database, ownerOf(target)};
            // Triggers fire in object_id order after the OUTPUT rows are written; an error in one
            // throws out and the rest do not fire.
            for (const ObjectRow& trigger : triggers) fireTrigger(s, trigger, frame, sink);
        }
    }
    return count;
}

Action Engine::Impl::dropTrigger(Session& s, Cursor& c) {
    bool ifExists = false;
    if (c.acceptWord("if")) {
        c.expectWord("exists");
        ifExists = true;
    }
    const ObjectName n = c.objectName();
    c.expectEnd();
    // The action holds the session by reference, so the session must outlive it.
    return [this, &s, n, ifExists](ResultSink& sink) {
        auto find = [&]() -> std::optional<ObjectRow> {
            const auto database = databaseOfName(s, n);
            // Not found if the database is unknown, the schema is not dbo, or the object is no
            // trigger.
            if (!database || !schemaIsDbo(n)) return std::nullopt;
            auto obj = findObject(schemaOf(*database), n.object());
            if (!obj || obj->type != "TR") return std::nullopt;
            return obj;
        };
        auto gone = [&] {
            return SqlError(3701, "Cannot drop the trigger '" + n.display() + "', because it does not exist or you do not have permission.", 11);
        };
        auto trigger = find();
        if (!trigger) {
            if (ifExists) return sink.statementDone(0, false, 0);
            throw gone();
        }
        const std::string database = *databaseOfName(s, n);
        const std::string schema = schemaOf(database);
        // "DROP TRIGGER" changes its table: a schema-modification lock on the table.
        std::string parent;
        {
            // The trigger's parent table, found through its parent_object_id.
            Stmt q(db, "SELECT p.name FROM " + schema + ".__ts_objects p JOIN " + schema +
                           ".__ts_objects t ON t.parent_object_id = p.object_id WHERE t.object_id = ?");
            q.bind(1, trigger->id);
            if (q.step() == SQLITE_ROW) parent = q.text(0);
        }
        if (!parent.empty()) {
            TableUse use;
            use.name = ObjectName{{database, "dbo", parent}};
            use.mode = LockMode::Schema;
            use.byName = true;
            lockTables(s, {use});
            // The lookup is repeated once the lock is held, so the drop acts on the trigger as it
            // stands then.
            trigger = find();
            if (!trigger) {
                if (ifExists) return sink.statementDone(0, false, 0);
                throw gone();
            }
        }
        const std::string where = "object_id = " + std::to_string(trigger->id);
        // The catalogue row is captured before it is deleted; it becomes an undo entry only inside
        // an open transaction.
        const std::string undo = rowsAsInserts(schema + ".__ts_objects", where);
        exec("DELETE FROM " + schema + ".__ts_objects WHERE " + where);
        if (Transaction* tr = openTransaction(s)) tr->undo.push_back(undo);
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver
