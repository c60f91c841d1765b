// The way back from a run that went through: which state the server is in, whether /Undo+ may
// return moks to a plain table, and the statements that do it. Found with queries only, so that
// the check can say it and the undo acts only on what it proved.
#pragma once

#include <string>
#include <vector>

class TADOQuery;

// The states a server can be in, as far as the undo is concerned.
enum class EUndoState {
    NotRestructured,   // moks has its table and there is no moks_1: nothing to take back
    RepairsLeftover,   // moks has its table and moks_1 exists: /Repair+'s, not the undo's
    NoTable,           // moks.dbo.TBLPROTOKOLLSUMMENWT is missing or of another kind
    SynonymElsewhere,  // the synonym points at something else than the run's table
    Moks1Missing,      // the synonym points at moks_1, which is gone or lacks the table
    NotTheRuns,        // moks_1 lacks the run's mark
    Moks1Holds,        // moks_1 (or moks) holds what the synonym does not show
    Possible           // a run's result: the undo may take it back
};

// A permission on the synonym, as sys.database_permissions names it: the undo grants it anew on
// the table (dropping the synonym drops its permissions).
struct TObjectGrant {
    std::string Permission;  // SELECT, INSERT, ...
    std::string State;       // GRANT, DENY or GRANT_WITH_GRANT_OPTION
    std::string Grantee;
};

struct TUndoState {
    EUndoState State = EUndoState::NotRestructured;
    std::string Reason;  // what the server holds, in a sentence without its full stop
    std::vector<TObjectGrant> Grants;
    std::string Rows;    // rows of moks_1.dbo.TBLPROTOKOLLSUMMENWT_1; empty when unread
    std::string KeyCollation;  // of NAEHRWERTCD in moks_1's table, which the table in moks keeps
    bool Possible() const { return State == EUndoState::Possible; }
};

// The synonym a run leaves, as sys.synonyms names its target.
inline constexpr const char* RunSynonymTarget = "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]";

// Asks, through Query (on master), which state the server is in. Reads moks_1's mark with
// HasRunMark. Raises the database's error when a question cannot be answered.
TUndoState FindUndoState(TADOQuery& Query);

// The statements of the undo, in order, each sent as a batch of its own on one connection: the
// first opens the transaction and takes moks_1's table exclusively (waiting at most
// CopyLockSeconds) and answers its rows as N; the synonym's removal waits at most
// SwitchLockSeconds; NAEHRWERTCD gets KeyCollation (a name as IsCollationName takes it; raises
// otherwise); UndoCountBatch answers the restored table's rows as N; the last commits.
std::vector<std::string> UndoBatches(const std::vector<TObjectGrant>& Grants, int CopyLockSeconds,
                                     int SwitchLockSeconds, const std::string& KeyCollation);
// The batch of UndoBatches that answers the restored table's rows (before the commit).
inline constexpr const char* UndoCountBatch = "select count_big(*) as N from moks.dbo.TBLPROTOKOLLSUMMENWT;";
// After the commit: moks_1 is no longer used.
inline constexpr const char* UndoDropMoks1Statement = "use master; DROP DATABASE moks_1;";

// The undo's texts.
inline constexpr const char* UndoFailedText = "Die Rücknahme ist fehlgeschlagen!";
inline constexpr const char* UndoRolledBackText =
    "Die Transaktion wurde zurückgerollt: moks.dbo.TBLPROTOKOLLSUMMENWT ist weiter das Synonym auf "
    "moks_1, nichts wurde geändert.";
