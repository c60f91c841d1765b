// The proof that moks_1 is a failed run's leftover. Every doubt refuses: an object, a row or a
// reference that a failed run cannot have left means someone else uses moks_1.
#include "job/Leftover.h"

#include <cstdlib>

#include "platform/TextCase.h"
#include "data/ADODB.h"
#include "data/DataDriver.h"

namespace {

// The two indexes of the new table, which an online run builds before its first row.
const char* const OnlineIndexNames[] = {"_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3",
                                        "_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1"};

bool sameName(const std::string& Cell, const char* Name) {
    return LowerCase(TrimBlanks(Cell)) == LowerCase(Name);
}

void open(TADOQuery& Query, const std::string& Sql) {
    Query.SetSQL(Sql);
    Query.Open();
}

// The reason moks_1 is not a failed run's leftover; empty when it is.
std::string whyNotLeftover(TADOQuery& Query) {
    open(Query, "select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT' and "
                "schema_id = 1");
    if (Query.Eof()) return "moks.dbo.TBLPROTOKOLLSUMMENWT fehlt";
    const std::string type = TrimBlanks(Query.FieldAsString("type"));
    if (type != "U")
        return "moks.dbo.TBLPROTOKOLLSUMMENWT ist keine Tabelle (Typ " + type +
               "); moks ist umgebaut oder verändert";

    open(Query, "select name, base_object_name from moks.sys.synonyms");
    for (; !Query.Eof(); Query.Next()) {
        const std::string target = Query.FieldAsString("base_object_name");
        if (LowerCase(target).find("moks_1") != std::string::npos)
            return "das Synonym " + TrimBlanks(Query.FieldAsString("name")) + " in moks verweist auf " +
                   TrimBlanks(target);
    }

    open(Query, "select object_id, name, type, schema_id, parent_object_id from moks_1.sys.objects "
                "where is_ms_shipped = 0 order by object_id");
    struct TObject {
        std::string Id, Name, Type, Schema, Parent;
    };
    std::vector<TObject> objects;
    for (; !Query.Eof(); Query.Next())
        objects.push_back({TrimBlanks(Query.FieldAsString("object_id")), TrimBlanks(Query.FieldAsString("name")),
                           TrimBlanks(Query.FieldAsString("type")), TrimBlanks(Query.FieldAsString("schema_id")),
                           TrimBlanks(Query.FieldAsString("parent_object_id"))});
    std::string tableId;
    for (const TObject& object : objects)
        if (object.Type == "U" && object.Schema == "1" && sameName(object.Name, "TBLPROTOKOLLSUMMENWT_1"))
            tableId = object.Id;
    for (const TObject& object : objects) {
        const bool table = !tableId.empty() && object.Id == tableId;
        const bool primaryKey = !tableId.empty() && object.Type == "PK" && object.Parent == tableId &&
                                sameName(object.Name, "PK_TBLPROTOKOLLSUMMENWT");
        if (!table && !primaryKey)
            return "moks_1 enthält " + object.Name + " (Typ " + object.Type +
                   "), das kein gescheiterter Lauf anlegt";
    }
    if (tableId.empty()) return std::string();

    // A failed online run leaves the run's two indexes, built while the table was empty, and
    // the rows it copied so far: copies, since moks still has its table and nothing refers to
    // moks_1. Any other index, or rows without both indexes, no run leaves.
    open(Query, "select name from moks_1.sys.indexes where object_id = " + tableId +
                    " and is_primary_key = 0 and name is not null");
    int runIndexes = 0;
    for (; !Query.Eof(); Query.Next()) {
        const std::string index = Query.FieldAsString("name");
        if (!sameName(index, OnlineIndexNames[0]) && !sameName(index, OnlineIndexNames[1]))
            return "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat den Index " + TrimBlanks(index) +
                   "; ein gescheiterter Lauf lässt keinen zurück";
        ++runIndexes;
    }
    open(Query, "select count(*) as N from moks_1.dbo.TBLPROTOKOLLSUMMENWT_1");
    const std::string rows = TrimBlanks(Query.FieldAsString("N"));
    if (rows != "0" && runIndexes < 2)
        return "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 hat " + rows +
               " Zeilen; ein gescheiterter Lauf lässt sie leer";
    return std::string();
}

}  // namespace

bool IsLockTimeout(const std::exception& E) { return HasServerError(E, 1222); }

TMoks1Leftover FindMoks1Leftover(TADOQuery& Query) {
    TMoks1Leftover leftover;
    open(Query, "select count(*) as N from sys.databases where name = 'moks_1'");
    leftover.Exists = std::atoi(Query.FieldAsString("N").c_str()) > 0;
    if (!leftover.Exists) return leftover;
    open(Query, "select f.physical_name from sys.master_files f join sys.databases d on "
                "d.database_id = f.database_id where d.name = 'moks_1' order by f.file_id");
    for (; !Query.Eof(); Query.Next()) leftover.Files.push_back(TrimBlanks(Query.FieldAsString("physical_name")));
    try {
        leftover.Reason = whyNotLeftover(Query);
    } catch (const std::exception& E) {
        if (!IsLockTimeout(E)) throw;
        // A run that goes on holds moks_1 (or moks's table); nothing about it is proved.
        leftover.Reason = "ein Lauf oder eine andere Sitzung hält moks_1 oder TBLPROTOKOLLSUMMENWT gesperrt "
                          "(eine Sperre blieb länger als " + std::to_string(LookingLockWaitSeconds) +
                          " s bestehen)";
    }
    leftover.Provable = leftover.Reason.empty();
    return leftover;
}
