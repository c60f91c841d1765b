// Tables, indexes and synonyms: each change to SQLite and the catalogue rows that describe it.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

namespace testserver {

namespace {

// Reads one type name from the cursor and returns the lower-case type text that becomes the SQLite
// column type. Length and precision are kept where the type takes them. For example, NVARCHAR(50)
// gives "nvarchar(50)", VARCHAR with no length gives "varchar(1)", INTEGER gives "int", and
// FLOAT(24) gives "float". Any name outside the listed families throws 2715, which quotes the type
// as it was written.
std::string sqlType(Cursor& c) {
    const Token& t = c.next();
    // A quoted identifier is accepted as a type name as well as a plain word.
    if (t.kind != Token::Kind::Word && t.kind != Token::Kind::Quoted) throw syntaxError(t.raw);
    // Matching ignores case because only the lower-cased text is compared, and that lower-cased
    // text is what is returned.
    const std::string base = lower(t.text);
    static const char* fixed[] = {"int", "integer", "bigint", "smallint", "tinyint", "bit", "real", "datetime", "date"};
    static const char* sized[] = {"varchar", "nvarchar", "char", "nchar"};
    if (base == "float") {
        // The float precision token is consumed so that the closing parenthesis can be matched,
        // but it is neither checked nor kept.
        if (c.acceptSymbol("(")) {
            c.next();
            c.expectSymbol(")");
        }
        return "float";
    }
    if (base == "decimal" || base == "numeric") {
        std::string out = base;
        // Precision and scale tokens are copied as written, without checking that they are
        // numbers. For example, DECIMAL(10,2) gives "decimal(10,2)" and DECIMAL gives "decimal".
        if (c.acceptSymbol("(")) {
            out += "(" + c.next().text;
            if (c.acceptSymbol(",")) out += "," + c.next().text;
            c.expectSymbol(")");
            out += ")";
        }
        return out;
    }
    if (std::any_of(std::begin(fixed), std::end(fixed), [&](const char* f) { return base == f; }))
        return base == "integer" ? "int" : base;
    if (std::any_of(std::begin(sized), std::end(sized), [&](const char* f) { return base == f; })) {
        // A character type written without a length gets length 1.
        std::string len = "1";
        if (c.acceptSymbol("(")) {
            const Token& l = c.next();
            // Only a number or MAX may stand as the length. MAX is stored lower-cased, so the
            // result is for example "varchar(max)".
            if (!(l.kind == Token::Kind::Number || l.isWord("max"))) throw syntaxError(l.raw);
            len = lower(l.text);
            c.expectSymbol(")");
        }
        return base + "(" + len + ")";
    }
    throw SqlError(2715, "Column, parameter, or variable #1: Cannot find data type " + t.text + ".");
}

// Tests the prefix of the text that sqlType produces. Each base includes its "(", so "nchar(10)"
// matches only "nchar(" and not "char(". The prefix test also means "nvarchar(" is not taken for
// "varchar(". Types reach this code only in that form, so a character type always carries its
// parenthesised length.
bool isCharacterType(const std::string& type) {
    for (const char* base : {"varchar(", "nvarchar(", "char(", "nchar("})
        if (type.rfind(base, 0) == 0) return true;
    return false;
}

// Consumes an optional WITH (name = value, ...) list and discards it. Each value is exactly one
// token, as in FILLFACTOR = 80 or ONLINE = ON. When checkIndexOptions is true, a name outside the
// known list throws 155 before its "=" is read.
void skipWithOptions(Cursor& c, bool checkIndexOptions) {
    if (!c.acceptWord("with")) return;
    c.expectSymbol("(");
    static const char* known[] = {"fillfactor", "ignore_dup_key", "statistics_norecompute", "allow_row_locks",
                                  "allow_page_locks", "maxdop", "pad_index", "sort_in_tempdb", "drop_existing",
                                  "online", "data_compression", "optimize_for_sequential_key"};
    do {
        const Token& opt = c.next();
        if (checkIndexOptions && !std::any_of(std::begin(known), std::end(known), [&](const char* k) { return opt.isWord(k); }))
            throw SqlError(155, "'" + opt.text + "' is not a recognized CREATE INDEX option.", 15, 1, true);
        c.expectSymbol("=");
        // The option value is read and dropped; nothing records or applies it.
        c.next();
    } while (c.acceptSymbol(","));
    c.expectSymbol(")");
}

// DDL locks the name it creates, changes or drops.
TableUse schemaLock(const ObjectName& n) {
    TableUse use;
    use.name = n;
    use.mode = LockMode::Schema;
    use.byName = true;
    return use;
}

// ON followed by a filegroup name is read and ignored; nothing else is done with that name.
void skipOnFilegroup(Cursor& c) {
    if (c.acceptWord("on")) c.name();
}

// Parses a parenthesised list of at least one column name, such as "(a, b DESC)", into {"a", "b"}.
// The cursor must stand on "(", otherwise expectSymbol throws.
std::vector<std::string> columnList(Cursor& c, bool allowOrder) {
    std::vector<std::string> out;
    c.expectSymbol("(");
    do {
        out.push_back(c.name());
        // ASC or DESC is accepted only when allowOrder is true, and the direction is discarded
        // either way.
        if (allowOrder && !c.acceptWord("asc")) c.acceptWord("desc");
    } while (c.acceptSymbol(","));
    c.expectSymbol(")");
    return out;
}

}  // namespace

// The new id is the schema's largest object_id plus 92. With an empty catalogue, coalesce supplies
// 1133247000, so the first id is 1133247092 and the next is 1133247184. Ids therefore keep
// increasing within one schema.
long long Engine::Impl::nextObjectId(const std::string& schema) {
    Stmt q(db, "SELECT coalesce(max(object_id), 1133247000) + 92 FROM " + schema + ".__ts_objects");
    q.step();
    return q.integer(0);
}

// Inserts one catalogue row and returns its new id. The row holds the name, type code, type
// description, parent object id (0 for none) and a base text. Callers put a synonym's target, a
// trigger's events and body, or a foreign key's referenced table id in that base text. If the step
// fails, the SQLite message is passed to fail.
long long Engine::Impl::addObject(const std::string& schema, const std::string& name, const std::string& type,
                    const std::string& typeDesc, long long parent, const std::string& base) {
    const long long id = nextObjectId(schema);
    Stmt q(db, "INSERT INTO " + schema + ".__ts_objects VALUES(?, ?, ?, ?, ?, ?)");
    q.bind(1, id).bind(2, name).bind(3, type).bind(4, typeDesc).bind(5, parent);
    // An empty base is stored as NULL, not as an empty string.
    if (base.empty())
        sqlite3_bind_null(q.get(), 6);
    else
        q.bind(6, base);
    if (q.step() != SQLITE_DONE) fail(q.message());
    return id;
}

// Writes one index row for a table. Column 8 is always written as 0. A row without a name
// describes the heap.
void Engine::Impl::addIndexRow(const std::string& schema, long long objectId, long long indexId, const std::optional<std::string>& name,
                 bool clustered, bool unique, bool primary, const std::string& sqliteName) {
    Stmt q(db, "INSERT OR REPLACE INTO " + schema + ".__ts_indexes VALUES(?, ?, ?, ?, ?, ?, ?, 0, ?)");
    q.bind(1, objectId).bind(2, indexId);
    if (name)
        q.bind(3, *name);
    else
        sqlite3_bind_null(q.get(), 3);
    // When there is no name, clustered is ignored and the row becomes type 0 "HEAP". Otherwise the
    // row is type 1 "CLUSTERED" or type 2 "NONCLUSTERED".
    const bool heap = !name;
    q.bind(4, heap ? 0LL : clustered ? 1LL : 2LL);
    q.bind(5, heap ? "HEAP" : clustered ? "CLUSTERED" : "NONCLUSTERED");
    q.bind(6, unique ? 1LL : 0LL).bind(7, primary ? 1LL : 0LL).bind(8, sqliteName);
    if (q.step() != SQLITE_DONE) fail(q.message());
}

// Returns the database that a new object goes into. Both an unknown database and a schema other
// than dbo throw the same 2760 error that names the schema part. So objects can be created only
// under dbo.
std::string Engine::Impl::databaseForCreate(const Session& s, const ObjectName& n) {
    auto database = databaseOfName(s, n);
    if (!database)
        throw SqlError(2760, "The specified schema name \"" + n.schemaPart() + "\" either does not exist or you do not have permission to use it.");
    if (!schemaIsDbo(n))
        throw SqlError(2760, "The specified schema name \"" + n.schemaPart() + "\" either does not exist or you do not have permission to use it.");
    return *database;
}

// All checks run before anything is changed. The table name, key name and each foreign key name
// must not exist yet (2714). Each foreign key must reference a user table of the same database, or
// this table itself. Each referencing column must be one of the new columns. Only after these
// checks is the SQLite table created and its catalogue rows written.
void Engine::Impl::createTable(const Session& s, const ObjectName& n, const std::vector<ColumnDef>& cols, const std::optional<KeyDef>& key,
                               const std::vector<ForeignKeyDef>& foreignKeys) {
    const std::string database = databaseForCreate(s, n);
    const std::string schema = schemaOf(database);
    if (findObject(schema, n.object()))
        throw SqlError(2714, "There is already an object named '" + n.object() + "' in the database.");
    if (key && findObject(schema, key->name)) {
        throw SqlError(2714, "There is already an object named '" + key->name + "' in the database.");
    }
    // "CREATE TABLE (Transact-SQL)": a foreign key references a table of the same database.
    std::vector<long long> referencedIds;
    for (const ForeignKeyDef& fk : foreignKeys) {
        if (findObject(schema, fk.name))
            throw SqlError(2714, "There is already an object named '" + fk.name + "' in the database.");
        const bool sameDatabase = fk.referenced.databasePart().empty() || iequals(fk.referenced.databasePart(), database);
        // A table may reference itself; its id is known once it exists.
        if (sameDatabase && iequals(fk.referenced.object(), n.object())) {
            referencedIds.push_back(0);
            continue;
        }
        const auto target = sameDatabase ? findObject(schema, fk.referenced.object()) : std::nullopt;
        // The target must be of type "U". A synonym or trigger with that name fails just as a
        // missing one does.
        if (!target || target->type != "U")
            throw SqlError(1767, "Foreign key '" + fk.name + "' references invalid table '" + fk.referenced.display() + "'.");
        // Only the referencing columns are checked. The referenced column list is discarded by
        // parseCreateTable.
        for (const std::string& column : fk.columns)
            if (std::none_of(cols.begin(), cols.end(), [&](const ColumnDef& c) { return iequals(c.name, column); }))
                throw SqlError(1769, "Foreign key '" + fk.name + "' references invalid column '" + column + "' in referencing table '" +
                                         n.object() + "'.");
        referencedIds.push_back(target->id);
    }
    // A character column without COLLATE takes the database's collation ("sys.columns": collation_name).
    const std::string databaseDefault = databaseCollation(database);
    std::string ddl = "CREATE TABLE " + schema + "." + quoteIdent(n.object()) + " (";
    for (std::size_t i = 0; i < cols.size(); ++i) {
        if (i) ddl += ", ";
        // The type text from sqlType goes to SQLite unchanged. NOT NULL is added only for columns
        // declared NOT NULL or made part of an inline PRIMARY KEY.
        ddl += quoteIdent(cols[i].name) + " " + cols[i].type + (cols[i].notNull ? " NOT NULL" : "");
    }
    if (key) {
        ddl += ", PRIMARY KEY (";
        for (std::size_t i = 0; i < key->columns.size(); ++i) {
            if (i) ddl += ", ";
            // Key columns are matched without regard to case but emitted as the key clause wrote
            // them.
            const auto found = std::find_if(cols.begin(), cols.end(), [&](const ColumnDef& c) { return iequals(c.name, key->columns[i]); });
            if (found == cols.end())
                throw SqlError(1911, "Column name '" + key->columns[i] + "' does not exist in the target table or view.");
            // A table-level PRIMARY KEY column must have been declared NOT NULL. An inline key has
            // already set notNull, so it always passes this check.
            if (!found->notNull)
                throw SqlError(8111, "Cannot define PRIMARY KEY constraint on nullable column in table '" + n.object() + "'.");
            ddl += quoteIdent(key->columns[i]);
        }
        ddl += ")";
    }
    ddl += ")";
    long long id = 0;
    // The SQLite table and every catalogue row that describes it are written inside one atomically
    // call, and only after all of the checks above have passed.
    atomically("create_table", [&] {
        exec(ddl);
        id = addObject(schema, n.object(), "U", "USER_TABLE", 0, "");
        if (key) {
            // The key gets its own object row, and the new table is its parent.
            addObject(schema, key->name, "PK", "PRIMARY_KEY_CONSTRAINT", id, "");
            // A clustered key gets index id 1 and a nonclustered key gets id 2. Because sqlType
            // turns INTEGER into "int", no key column is declared exactly INTEGER. SQLite
            // therefore never makes the key a rowid alias and builds its first automatic index,
            // named "sqlite_autoindex_<table>_1".
            addIndexRow(schema, id, key->clustered ? 1 : 2, key->name, key->clustered, true, true,
                        "sqlite_autoindex_" + n.object() + "_1");
        }
        // A heap row (index 0) is written whenever no clustered key exists. A table with a
        // nonclustered key therefore has rows 0 and 2.
        if (!key || !key->clustered) addIndexRow(schema, id, 0, std::nullopt, false, false, false, "");
        for (const ColumnDef& col : cols) {
            // Only the four character types get a collation row.
            if (!isCharacterType(col.type)) continue;
            Stmt q(db, "INSERT INTO " + schema + ".__ts_column_collations VALUES(?, ?, ?)");
            // An explicit COLLATE wins; otherwise the database's collation is stored.
            q.bind(1, id).bind(2, col.name).bind(3, col.collation.empty() ? databaseDefault : col.collation);
            if (q.step() != SQLITE_DONE) fail(q.message());
        }
        for (std::size_t i = 0; i < foreignKeys.size(); ++i)
            addObject(schema, foreignKeys[i].name, "F", "FOREIGN_KEY_CONSTRAINT", id, std::to_string(referencedIds[i] ? referencedIds[i] : id));
    });
    noteCreatedTable(s, TableRef{database, schema, n.object()}, id);
}

// Parses the column and constraint list, names any unnamed key and foreign keys, and returns an
// Action. At run time the Action locks the new name and calls createTable. Duplicate columns and a
// second primary key are refused while parsing; every check that needs the catalogue waits for
// createTable.
Action Engine::Impl::parseCreateTable(Session& s, Cursor& c) {
    const ObjectName n = c.objectName();
    c.expectSymbol("(");
    std::vector<ColumnDef> cols;
    std::optional<KeyDef> key;
    std::vector<ForeignKeyDef> foreignKeys;
    // Reads PRIMARY KEY with an optional CLUSTERED or NONCLUSTERED. NONCLUSTERED clears clustered;
    // CLUSTERED or nothing leaves the default that KeyDef has.
    auto keyClause = [&](std::string name) {
        c.expectWord("primary");
        c.expectWord("key");
        KeyDef k;
        k.name = std::move(name);
        if (c.acceptWord("nonclustered"))
            k.clustered = false;
        else
            c.acceptWord("clustered");
        return k;
    };
    do {
        // An item starting with CONSTRAINT, PRIMARY or FOREIGN is a table-level constraint; any
        // other item is a column definition.
        if (c.peek() && (c.peek()->isWord("constraint") || c.peek()->isWord("primary") || c.peek()->isWord("foreign"))) {
            std::string cname;
            // An empty constraint name means a name is generated after parsing. CONSTRAINT
            // followed by anything other than FOREIGN or PRIMARY fails in keyClause's expectWord.
            if (c.acceptWord("constraint")) cname = c.name();
            if (c.acceptWord("foreign")) {
                c.expectWord("key");
                ForeignKeyDef fk;
                fk.name = cname;
                fk.columns = columnList(c, false);
                c.expectWord("references");
                fk.referenced = c.objectName();
                // The referenced column list is parsed only to move past it.
                if (c.peek() && c.peek()->isSymbol("(")) columnList(c, false);
                foreignKeys.push_back(std::move(fk));
                // In a do-while loop, continue goes to the condition, so the comma check still
                // runs.
                continue;
            }
            KeyDef k = keyClause(cname);
            k.columns = columnList(c, true);
            // The key's WITH options are checked against the CREATE INDEX option names.
            skipWithOptions(c, true);
            skipOnFilegroup(c);
            if (key) throw SqlError(8110, "Cannot add multiple PRIMARY KEY constraints to table '" + n.object() + "'.");
            key = std::move(k);
            continue;
        }
        ColumnDef col;
        col.name = c.name();
        col.type = sqlType(c);
        // Column options may come in any order and repeat until a token matches none of them. A
        // NULL after NOT NULL makes the column nullable again.
        for (;;) {
            if (c.acceptWord("not")) {
                c.expectWord("null");
                col.notNull = true;
            } else if (c.acceptWord("null")) {
                col.notNull = false;
            } else if (c.acceptWord("collate")) {
                // "COLLATE (Transact-SQL)": only character columns take one.
                col.collation = c.name();
                // The error names the stored type text, for example "int".
                if (!isCharacterType(col.type))
                    throw SqlError(447, "Expression type " + col.type + " is invalid for COLLATE clause.");
            } else if (c.peek() && (c.peek()->isWord("primary") || c.peek()->isWord("constraint"))) {
                std::string cname;
                if (c.acceptWord("constraint")) cname = c.name();
                KeyDef k = keyClause(cname);
                k.columns = {col.name};
                col.notNull = true;
                if (key) throw SqlError(8110, "Cannot add multiple PRIMARY KEY constraints to table '" + n.object() + "'.");
                key = std::move(k);
            } else {
                break;
            }
        }
        // Duplicate names are found without regard to case, and only once the whole column,
        // options included, has been read.
        if (std::any_of(cols.begin(), cols.end(), [&](const ColumnDef& x) { return iequals(x.name, col.name); }))
            throw SqlError(2705, "Column names in each table must be unique. Column name '" + col.name + "' in table '" + n.object() + "' is specified more than once.");
        cols.push_back(std::move(col));
    } while (c.acceptSymbol(","));
    c.expectSymbol(")");
    skipOnFilegroup(c);
    c.expectEnd();
    // The generated name is "PK__", the first 8 characters of the table name, "__", and 16 hex
    // digits of std::hash over the lower-cased table name. For table Customers this gives
    // "PK__Customer__" followed by the digits. The digits depend on the standard library's hash.
    if (key && key->name.empty()) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(std::hash<std::string>{}(lower(n.object()))));
        key->name = "PK__" + n.object().substr(0, 8) + "__" + buf;
    }
    // Unnamed foreign keys become "FK__", the first 8 characters of the table, "__", the first 8
    // characters of the referenced table, "__", and 16 hex digits hashed from "table.referenced".
    // Orders referencing Customers gives "FK__Orders__Customer__" plus the digits.
    for (ForeignKeyDef& fk : foreignKeys) {
        if (!fk.name.empty()) continue;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%016llX",
                      static_cast<unsigned long long>(std::hash<std::string>{}(lower(n.object() + "." + fk.referenced.display()))));
        fk.name = "FK__" + n.object().substr(0, 8) + "__" + fk.referenced.object().substr(0, 8) + "__" + buf;
    }
    // The parsed values are copied into the Action, but the session is captured by reference. The
    // schema lock on the new name is taken before createTable makes its existence checks.
    return [this, &s, n, cols, key, foreignKeys](ResultSink& sink) {
        lockTables(s, {schemaLock(n)});
        createTable(s, n, cols, key, foreignKeys);
        sink.statementDone(0, false, 0);
    };
}

// Parses name ON table (columns) [INCLUDE (columns)] [WITH (...)] [ON filegroup]; the caller has
// already read UNIQUE and CLUSTERED. The returned Action locks the table and refuses a duplicate
// index name or a second clustered index. It checks every column against SQLite's table info,
// builds the SQLite index, picks an index id, and writes the row.
Action Engine::Impl::parseCreateIndex(Session& s, Cursor& c, bool unique, bool clustered) {
    const std::string name = c.name();
    c.expectWord("on");
    const ObjectName table = c.objectName();
    std::vector<std::string> cols = columnList(c, true);
    std::vector<std::string> include;
    if (c.acceptWord("include")) include = columnList(c, false);
    skipWithOptions(c, true);
    skipOnFilegroup(c);
    c.expectEnd();
    return [this, &s, name, table, cols, include, unique, clustered](ResultSink& sink) {
        lockTables(s, {schemaLock(table)});
        const TableRef ref = resolveTable(s, table, false);
        const long long id = findObject(ref.schema, ref.table)->id;
        {
            // COLLATE NOCASE makes IX_A and ix_a the same name.
            Stmt dup(db, "SELECT 1 FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND name = ? COLLATE NOCASE");
            dup.bind(1, id).bind(2, name);
            if (dup.step() == SQLITE_ROW)
                throw SqlError(1913, "The operation failed because an index or statistics with name '" + name + "' already exists on table '" + ref.table + "'.");
        }
        if (clustered) {
            // Type 1 is the value addIndexRow gives a clustered row.
            Stmt cl(db, "SELECT name FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND type = 1");
            cl.bind(1, id);
            if (cl.step() == SQLITE_ROW)
                throw SqlError(1902, "Cannot create more than one clustered index on table '" + table.display() + "'. Drop the existing clustered index '" + cl.text(0) + "' before creating another.");
        }
        std::vector<std::string> tableCols;
        {
            Stmt info(db, "SELECT name FROM " + ref.schema + ".pragma_table_info(" + quoteString(ref.table) + ")");
            while (info.step() == SQLITE_ROW) tableCols.push_back(info.text(0));
        }
        // The SQLite index is named "<table>$<name>", so IX on Orders becomes "Orders$IX". SQLite
        // takes the schema on the index name and the table unqualified, and the index lives in
        // that schema.
        std::string ddl = std::string("CREATE ") + (unique ? "UNIQUE " : "") + "INDEX " + ref.schema + "." +
                          quoteIdent(ref.table + "$" + name) + " ON " + quoteIdent(ref.table) + " (";
        // INCLUDE columns become trailing columns of the SQLite index, skipping any that are
        // already listed. For example, (a) INCLUDE (b, A) gives a, b.
        std::vector<std::string> all = cols;
        for (const auto& inc : include) {
            if (std::none_of(all.begin(), all.end(), [&](const std::string& x) { return iequals(x, inc); })) all.push_back(inc);
        }
        // Each column must exist, compared without regard to case, and is emitted as it was
        // written.
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (std::none_of(tableCols.begin(), tableCols.end(), [&](const std::string& x) { return iequals(x, all[i]); }))
                throw SqlError(1911, "Column name '" + all[i] + "' does not exist in the target table or view.");
            ddl += (i ? ", " : "") + quoteIdent(all[i]);
        }
        ddl += ")";
        // A clustered index always has id 1.
        long long indexId = 1;
        if (!clustered) {
            // A nonclustered index takes one above the larger of the current maximum and 1. Rows
            // {0} give 2, {0, 2} give 3, and {1} gives 2.
            Stmt mx(db, "SELECT max(max(index_id), 1) + 1 FROM " + ref.schema + ".__ts_indexes WHERE object_id = ?");
            mx.bind(1, id);
            mx.step();
            indexId = mx.integer(0);
        }
        // The undo text is built before anything changes. It drops the SQLite index and then
        // restores the table's catalogue rows as they stand now, without the new row.
        const std::string undo = "DROP INDEX " + ref.schema + "." + quoteIdent(ref.table + "$" + name) + "; " + catalogueRestore(ref.schema, id);
        atomically("create_index", [&] {
            exec(ddl);
            if (clustered) {
                // A clustered index takes the place of the heap row, so index 0 is removed. SQLite
                // still holds an ordinary index.
                Stmt del(db, "DELETE FROM " + ref.schema + ".__ts_indexes WHERE object_id = ? AND index_id = 0");
                del.bind(1, id);
                del.step();
            }
            // The row records the SQLite index name so that it can be tied back to the index.
            addIndexRow(ref.schema, id, indexId, name, clustered, unique, false, ref.table + "$" + name);
        });
        if (Transaction* tr = openTransaction(s)) tr->undo.push_back(undo);
        sink.statementDone(0, false, 0);
    };
}

// Handles DROP TABLE or DROP SYNONYM with one or more names and an optional IF EXISTS. All names
// are locked together first and then dropped in order, each in its own atomically call. An error
// on one name stops the loop after the earlier names have been dropped.
Action Engine::Impl::dropObject(Session& s, Cursor& c, bool synonym) {
    std::vector<ObjectName> names;
    bool ifExists = false;
    if (c.acceptWord("if")) {
        c.expectWord("exists");
        ifExists = true;
    }
    do {
        names.push_back(c.objectName());
    } while (c.acceptSymbol(","));
    c.expectEnd();
    return [this, &s, names, synonym, ifExists](ResultSink& sink) {
        std::vector<TableUse> locks;
        for (const ObjectName& n : names) locks.push_back(schemaLock(n));
        lockTables(s, locks);
        for (const ObjectName& n : names) {
            const std::string what = synonym ? "synonym" : "table";
            auto database = databaseOfName(s, n);
            std::optional<ObjectRow> obj;
            std::string schema;
            // Only dbo names in a known database are looked up. Any other name leaves obj empty,
            // which leads to 3701 or, with IF EXISTS, to the name being skipped.
            if (database && schemaIsDbo(n)) {
                schema = schemaOf(*database);
                obj = findObject(schema, n.object());
            }
            // The type must fit the statement, so DROP TABLE on a synonym fails just as a missing
            // name does.
            if (!obj || obj->type != (synonym ? "SN" : "U")) {
                if (ifExists) continue;
                throw SqlError(3701, "Cannot drop the " + what + " '" + n.display() + "', because it does not exist or you do not have permission.", 11);
            }
            // "DROP TABLE (Transact-SQL)": a table that a FOREIGN KEY of another table references stays.
            if (!synonym) {
                // Looks for a foreign key row of another table whose base text is this table's id.
                // The parent_object_id test lets a table that references only itself be dropped.
                Stmt fk(db, "SELECT 1 FROM " + schema + ".__ts_objects WHERE type = 'F' AND base_object_name = ? AND parent_object_id <> ?");
                fk.bind(1, std::to_string(obj->id)).bind(2, obj->id);
                if (fk.step() == SQLITE_ROW)
                    throw SqlError(3726, "Could not drop object '" + n.display() + "' because it is referenced by a FOREIGN KEY constraint.");
            }
            // Without an open transaction, tr is null: no undo is recorded and the table is
            // dropped outright.
            Transaction* tr = openTransaction(s);
            const std::string table = schema + "." + quoteIdent(obj->name);
            // Its triggers (children in the catalogue) and the permissions on it go with it.
            const std::string permissions = schema + ".__ts_permissions";
            const std::string onObject = "class_desc = 'OBJECT' AND securable = " + quoteString(obj->name);
            // The restore text is captured before removal and holds both the catalogue rows and
            // the permission rows, written as INSERTs.
            std::string undo = tr ? catalogueRestore(schema, obj->id) + rowsAsInserts(permissions, onObject) : std::string();
            // Inside a transaction the table is only set aside: ROLLBACK brings it back whole.
            const std::string aside = tr && !synonym ? asideName(s) : std::string();
            atomically("drop_object", [&] {
                if (!synonym) exec(aside.empty() ? "DROP TABLE " + table : "ALTER TABLE " + table + " RENAME TO " + quoteIdent(aside));
                exec(catalogueRemoval(schema, obj->id));
                exec("DELETE FROM " + permissions + " WHERE " + onObject);
            });
            if (tr) {
                if (!aside.empty()) {
                    // Renaming the table back comes first in the undo text, ahead of restoring its
                    // catalogue rows.
                    undo = "ALTER TABLE " + schema + "." + quoteIdent(aside) + " RENAME TO " + quoteIdent(obj->name) + "; " + undo;
                    // Once the transaction commits, the renamed table is dropped for good.
                    tr->onCommit.push_back("DROP TABLE " + schema + "." + quoteIdent(aside));
                }
                tr->undo.push_back(undo);
            }
        }
        sink.statementDone(0, false, 0);
    };
}

// CREATE TRIGGER name ON table {FOR | AFTER} event[, ...] AS body: the catalogue keeps the events
// and the body (a BEGIN ... END block or one statement) in base_object_name; Triggers.cpp fires
// it. DROP TABLE takes it along.
Action Engine::Impl::parseCreateTrigger(Session& s, Cursor& c) {
    const ObjectName n = c.objectName();
    c.expectWord("on");
    const ObjectName table = c.objectName();
    // Only AFTER or FOR is accepted before the events; any other word fails in expectWord.
    if (!c.acceptWord("after")) c.expectWord("for");
    std::string events;
    do {
        const Token& e = c.next();
        if (!(e.isWord("insert") || e.isWord("update") || e.isWord("delete"))) throw syntaxError(e.raw);
        // Events are kept in the written order, duplicates included, and are then upper-cased. For
        // example, "insert, update" becomes "INSERT,UPDATE".
        events += (events.empty() ? "" : ",") + lower(e.text);
    } while (c.acceptSymbol(","));
    for (char& ch : events) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.expectWord("as");
    // AS must be followed by a body.
    if (c.atEnd()) throw c.errorHere();
    std::vector<Token> body;
    while (!c.atEnd()) body.push_back(c.next());
    // A BEGIN ... END block is reduced to its statements. For example, "BEGIN UPDATE t SET x = 1
    // END" becomes "UPDATE t SET x = 1". A body whose second token is TRAN or TRANSACTION keeps
    // its BEGIN and END.
    if (body.size() >= 2 && body.front().isWord("begin") && body.back().isWord("end") &&
        !(body[1].isWord("tran") || body[1].isWord("transaction"))) {
        body.erase(body.begin());
        body.pop_back();
    }
    std::string text;
    // Tokens are joined with single spaces from their raw text, so the original line breaks and
    // spacing are not kept.
    for (const Token& t : body) text += (text.empty() ? "" : " ") + t.raw;
    // The body is compiled with the trigger: a syntax error in it refuses the trigger.
    for (const StatementTokens& st : splitStatements(text)) parseStatement(s, st.tokens, {});
    // The stored text is the events, a line break, and the body, for example
    // "INSERT,UPDATE\nUPDATE t SET x = 1".
    const std::string stored = events + "\n" + text;
    return [this, &s, n, table, stored](ResultSink& sink) {
        // The lock is on the trigger's table, not on the trigger name.
        lockTables(s, {schemaLock(table)});
        const TableRef ref = resolveTable(s, table, false);
        // The trigger name is looked up in the table's schema. Any database part of the trigger's
        // own name is not used.
        if (findObject(ref.schema, n.object()))
            throw SqlError(2714, "There is already an object named '" + n.object() + "' in the database.");
        // The parent is the table's id, so removing the table's catalogue rows takes the trigger
        // along.
        const long long id = addObject(ref.schema, n.object(), "TR", "SQL_TRIGGER", findObject(ref.schema, ref.table)->id, stored);
        // Inside a transaction, undo is only the removal of the trigger's row.
        if (Transaction* tr = openTransaction(s)) tr->undo.push_back(catalogueRemoval(ref.schema, id));
        sink.statementDone(0, false, 0);
    };
}

Action Engine::Impl::parseCreateSynonym(Session& s, Cursor& c) {
    const ObjectName n = c.objectName();
    c.expectWord("for");
    const ObjectName base = c.objectName();
    c.expectEnd();
    std::string baseText;
    // Each part is wrapped in brackets and empty parts stay empty. For example, db.dbo.t gives
    // "[db].[dbo].[t]" and db..t gives "[db]..[t]".
    for (std::size_t i = 0; i < base.parts.size(); ++i) baseText += (i ? "." : "") + std::string(base.parts[i].empty() ? "" : "[" + base.parts[i] + "]");
    return [this, &s, n, baseText](ResultSink& sink) {
        // The synonym's own name is locked, and nothing here checks that the base object exists.
        lockTables(s, {schemaLock(n)});
        const std::string database = databaseForCreate(s, n);
        const std::string schema = schemaOf(database);
        if (findObject(schema, n.object()))
            throw SqlError(2714, "There is already an object named '" + n.object() + "' in the database.");
        const long long id = addObject(schema, n.object(), "SN", "SYNONYM", 0, baseText);
        if (Transaction* tr = openTransaction(s)) tr->undo.push_back(catalogueRemoval(schema, id));
        sink.statementDone(0, false, 0);
    };
}

}  // namespace testserver
