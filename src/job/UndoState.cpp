// What the undo proves before it acts, and what it sends. Every doubt refuses: an object, a
// reference or a column that a run does not leave means someone else relies on moks_1, and the
// undo ends with dropping moks_1.
#include "job/UndoState.h"

#include <exception>

#include "job/Leftover.h"
#include "job/RunLock.h"
#include "job/uRiveZuruzid.h"
#include "platform/TextCase.h"
#include "data/ADODB.h"
#include "errors/Exception.h"

namespace {

// A name of one to three parts without brackets, in lower case, to compare targets.
std::string plainName(const std::string& Name) {
    std::string plain;
    for (char c : LowerCase(TrimBlanks(Name)))
        if (c != '[' && c != ']') plain += c;
    return plain;
}

void open(TADOQuery& Query, const std::string& Sql) {
    Query.SetSQL(Sql);
    Query.Open();
}

std::string field(TADOQuery& Query, const std::string& Name) { return TrimBlanks(Query.FieldAsString(Name)); }

TUndoState state(EUndoState State, const std::string& Reason) {
    TUndoState result;
    result.State = State;
    result.Reason = Reason;
    return result;
}

bool moks1Exists(TADOQuery& Query) {
    open(Query, "select count(*) as N from sys.databases where name = 'moks_1'");
    return field(Query, "N") != "0";
}

// Why moks_1 holds more than the run's table; empty when it holds only that.
std::string whatElseMoks1Holds(TADOQuery& Query, bool& HasTable) {
    open(Query, "select object_id, name, type, schema_id, parent_object_id from moks_1.sys.objects "
                "where is_ms_shipped = 0 order by object_id");
    std::string tableId;
    struct TObject {
        std::string Id, Name, Type, Schema, Parent;
    };
    std::vector<TObject> objects;
    for (; !Query.Eof(); Query.Next())
        objects.push_back({field(Query, "object_id"), field(Query, "name"), field(Query, "type"),
                           field(Query, "schema_id"), field(Query, "parent_object_id")});
    for (const TObject& object : objects)
        if (object.Type == "U" && object.Schema == "1" && LowerCase(object.Name) == "tblprotokollsummenwt_1")
            tableId = object.Id;
    HasTable = !tableId.empty();
    for (const TObject& object : objects) {
        const bool ofTheTable = HasTable && (object.Id == tableId || (object.Type == "PK" && object.Parent == tableId));
        if (!ofTheTable)
            return "moks_1 enthält " + object.Name + " (Typ " + object.Type +
                   "), das das Synonym nicht zeigt; mit moks_1 ginge es verloren";
    }
    if (!HasTable) return std::string();
    open(Query, "select COLUMN_NAME from moks_1.INFORMATION_SCHEMA.COLUMNS where TABLE_SCHEMA = 'dbo' "
                "and TABLE_NAME = 'TBLPROTOKOLLSUMMENWT_1' order by ORDINAL_POSITION");
    std::string columns;
    for (; !Query.Eof(); Query.Next()) columns += (columns.empty() ? "" : ", ") + field(Query, "COLUMN_NAME");
    if (LowerCase(columns) != "summeid, naehrwertcd, wert")
        return "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat die Spalten " + columns +
               "; die Rücknahme legt nur SUMMEID, NAEHRWERTCD und WERT an";
    // Another synonym on moks_1 would point at nothing once moks_1 is dropped.
    open(Query, "select name, base_object_name from moks.sys.synonyms order by name");
    for (; !Query.Eof(); Query.Next()) {
        const std::string name = field(Query, "name");
        if (LowerCase(name) == "tblprotokollsummenwt") continue;
        if (plainName(Query.FieldAsString("base_object_name")).find("moks_1.") == 0)
            return "das Synonym " + name + " in moks verweist ebenfalls auf " +
                   field(Query, "base_object_name") + "; ohne moks_1 zeigte es ins Leere";
    }
    return std::string();
}

std::vector<TObjectGrant> synonymGrants(TADOQuery& Query) {
    open(Query, "select p.permission_name, p.state_desc, u.name as Grantee from "
                "moks.sys.database_permissions p join moks.sys.database_principals u on "
                "u.principal_id = p.grantee_principal_id join moks.sys.objects o on o.object_id = "
                "p.major_id where p.class = 1 and o.name = 'TBLPROTOKOLLSUMMENWT' and o.schema_id = 1 "
                "order by u.name, p.permission_name");
    std::vector<TObjectGrant> grants;
    for (; !Query.Eof(); Query.Next())
        grants.push_back({field(Query, "permission_name"), field(Query, "state_desc"), field(Query, "Grantee")});
    return grants;
}

// A permission's name as GRANT takes it: letters and blanks only (it comes from the catalogue).
std::string permissionWords(const std::string& Permission) {
    std::string words;
    for (char c : Permission)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ') words += c;
    return words;
}

}  // namespace

TUndoState FindUndoState(TADOQuery& Query) {
    open(Query, "select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT' and schema_id = 1");
    if (Query.Eof()) return state(EUndoState::NoTable, "moks.dbo.TBLPROTOKOLLSUMMENWT fehlt");
    const std::string type = field(Query, "type");
    if (type == "U") {
        if (moks1Exists(Query))
            return state(EUndoState::RepairsLeftover,
                         "moks hat seine Tabelle TBLPROTOKOLLSUMMENWT, doch moks_1 besteht: der Rest eines "
                         "gescheiterten Laufs oder einer Rücknahme, die moks_1 nicht entfernen konnte – "
                         "/Repair+ prüft und entfernt ihn");
        return state(EUndoState::NotRestructured,
                     "moks ist nicht umgebaut: TBLPROTOKOLLSUMMENWT ist eine Tabelle und moks_1 besteht nicht");
    }
    if (type != "SN")
        return state(EUndoState::NoTable,
                     "moks.dbo.TBLPROTOKOLLSUMMENWT ist weder Tabelle noch Synonym (Typ " + type + ")");
    open(Query, "select base_object_name from moks.sys.synonyms where name = 'TBLPROTOKOLLSUMMENWT' and "
                "schema_id = 1");
    const std::string target = Query.Eof() ? std::string() : field(Query, "base_object_name");
    if (plainName(target) != plainName(RunSynonymTarget))
        return state(EUndoState::SynonymElsewhere, "das Synonym moks.dbo.TBLPROTOKOLLSUMMENWT verweist auf " +
                                                       target + ", nicht auf " + RunSynonymTarget +
                                                       " wie nach einem Lauf");
    if (!moks1Exists(Query))
        return state(EUndoState::Moks1Missing,
                     "das Synonym moks.dbo.TBLPROTOKOLLSUMMENWT verweist auf moks_1, doch die Datenbank "
                     "moks_1 fehlt");
    if (!HasRunMark(Query))
        return state(EUndoState::NotTheRuns, std::string("moks_1 trägt nicht die Marke eines Laufs (") +
                                                 RunMarkName + "): sie ist nicht nachweislich die eines Laufs");
    bool hasTable = false;
    const std::string holds = whatElseMoks1Holds(Query, hasTable);
    if (!hasTable)
        return state(EUndoState::Moks1Missing,
                     "das Synonym moks.dbo.TBLPROTOKOLLSUMMENWT verweist auf moks_1, doch "
                     "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 fehlt");
    if (!holds.empty()) return state(EUndoState::Moks1Holds, holds);

    // The run gave the key moks's collation; the table in moks gets it back as it is now.
    open(Query, "select collation_name as CollationName from moks_1.sys.columns where object_id = "
                "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1') and name = 'NAEHRWERTCD'");
    const std::string collation = Query.Eof() ? std::string() : field(Query, "CollationName");
    if (!collation.empty() && !IsCollationName(collation))
        return state(EUndoState::Moks1Holds, "NAEHRWERTCD in moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat die Sortierfolge \"" +
                                                 collation + "\", die kein Name aus Buchstaben, Ziffern und _ ist");

    TUndoState possible = state(EUndoState::Possible,
                                "moks ist umgebaut: TBLPROTOKOLLSUMMENWT ist das Synonym eines Laufs auf "
                                "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1");
    possible.KeyCollation = collation.empty() ? std::string(Moks1Collation) : collation;
    possible.Grants = synonymGrants(Query);
    try {
        open(Query, "select count_big(*) as N from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1");
        possible.Rows = field(Query, "N");
    } catch (const std::exception& E) {
        // The application holds the table: how many rows it has is no part of the proof.
        if (!IsLockTimeout(E)) throw;
    }
    return possible;
}

std::vector<std::string> UndoBatches(const std::vector<TObjectGrant>& Grants, int CopyLockSeconds,
                                     int SwitchLockSeconds, const std::string& KeyCollation) {
    if (!IsCollationName(KeyCollation)) throw Exception(CollationRefusal(KeyCollation));
    const std::string table = "[dbo].[TBLPROTOKOLLSUMMENWT]";
    // From the lock on moks_1's table to the commit nothing the application writes goes
    // unseen: it waits for the lock, and afterwards finds the table. A failure anywhere (or the
    // connection's end) rolls all of it back and leaves the synonym as it was.
    std::vector<std::string> batches{
        "use moks; SET XACT_ABORT ON; BEGIN TRANSACTION; SET LOCK_TIMEOUT " +
            std::to_string(static_cast<long long>(CopyLockSeconds) * 1000) +
            "; select count_big(*) as N from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 WITH (TABLOCKX, HOLDLOCK);",
        // A synonym and a table share one name space: the table's name is free only once the
        // synonym is gone. The key's collation is named, not left to moks's default: it is the
        // one the application has compared with since the run.
        "SET LOCK_TIMEOUT " + std::to_string(static_cast<long long>(SwitchLockSeconds) * 1000) +
            "; DROP SYNONYM " + table + "; CREATE TABLE " + table +
            " ([SUMMEID] integer NOT NULL, [NAEHRWERTCD] varchar(10) COLLATE " + KeyCollation +
            " NOT NULL, [WERT] FLOAT NULL, CONSTRAINT [PK_TBLPROTOKOLLSUMMENWT] PRIMARY KEY NONCLUSTERED "
            "([SUMMEID] ASC, [NAEHRWERTCD] ASC) ON [PRIMARY]) ON [PRIMARY];",
        "CREATE CLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1] ON " + table +
            " ([SUMMEID]) WITH (FILLFACTOR = 100, IGNORE_DUP_KEY = OFF, STATISTICS_NORECOMPUTE = OFF, "
            "ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON, MAXDOP = 0) ON [PRIMARY];",
        "insert into " + table + " ([SUMMEID], [NAEHRWERTCD], [WERT]) select [SUMMEID], [NAEHRWERTCD], "
            "[WERT] from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1;",
        "CREATE NONCLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3] ON " + table +
            " ([NAEHRWERTCD], [SUMMEID]) INCLUDE ([WERT]) WITH (FILLFACTOR = 100, IGNORE_DUP_KEY = OFF, "
            "STATISTICS_NORECOMPUTE = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON, MAXDOP = 0) ON "
            "[PRIMARY];",
    };
    // Dropping the synonym dropped what was granted on it.
    std::string grants;
    for (const TObjectGrant& grant : Grants) {
        const bool deny = grant.State == "DENY";
        grants += std::string(deny ? "DENY " : "GRANT ") + permissionWords(grant.Permission) + " ON " + table +
                  " TO " + BracketName(grant.Grantee) +
                  (grant.State == "GRANT_WITH_GRANT_OPTION" ? " WITH GRANT OPTION" : "") + "; ";
    }
    if (!grants.empty()) batches.push_back(grants.substr(0, grants.size() - 1));
    batches.push_back(UndoCountBatch);
    // An empty moks_1 is what /Repair+ removes, should the drop after the commit be refused.
    batches.push_back("DROP TABLE moks_1.dbo.TBLPROTOKOLLSUMMENWT_1;");
    batches.push_back("COMMIT TRANSACTION;");
    return batches;
}
