// The online run (/Online+): the same end state as a run, reached while the application keeps
// reading and writing TBLPROTOKOLLSUMMENWT. The new table gets its key and both indexes while it
// is empty; a trigger on the old table records the key of every row that changes in a change
// table in moks; the rows are copied in short chunks by key range; the recorded keys are applied
// to the new table (delete the key there, re-read the row from the old table) between chunks and
// at the end; the switch-over applies the last ones under the table's exclusive lock and puts the
// synonym in place, in one short transaction.
//
// The change table lives in moks and is owned by dbo like the trigger, so that the trigger reaches
// it through the ownership chain whatever the application's login may do: moks_1 is off the chain
// (DB_CHAINING OFF), a trigger writing there would fail every statement of a login without a user
// in moks_1.
#pragma once

#include <string>
#include <vector>

#include "job/uRiveZuruzid.h"

// Rows per chunk: below the 5,000 locks at which SQL Server escalates to a table lock. A chunk
// holds every row of its last SUMMEID, so it holds more where one SUMMEID has many rows.
inline constexpr int OnlineChunkRows = 4000;
// How often a chunk chosen as deadlock victim (1205) is tried in all.
inline constexpr int OnlineChunkTries = 4;
// Captured keys are applied between chunks every this many chunks, and at once while at least a
// chunk's worth is left; after the last chunk until at most OnlineFewKeys are left (the switch-over
// applies those under its lock), or OnlineFinalApplyRounds rounds have gone by.
inline constexpr int OnlineApplyEveryChunks = 10;
inline constexpr long long OnlineFewKeys = 500;
inline constexpr int OnlineFinalApplyRounds = 50;
// The pane names the chunk statement once, then one line every this many chunks.
inline constexpr int OnlinePaneEveryChunks = 25;

// The trigger and the two tables the online run adds to moks (dbo): the captured keys and the
// keys being applied.
inline constexpr const char* OnlineTriggerName = "TBLPROTOKOLLSUMMENWT_BOOSTER_TR";
inline constexpr const char* OnlineChangeTable = "TBLPROTOKOLLSUMMENWT_BOOSTER";
inline constexpr const char* OnlineApplyTable = "TBLPROTOKOLLSUMMENWT_BOOSTER_APPLY";

// The switch Online (+, -; command line and settings, off unless given as +).
bool OnlineSetting();

// The batches before the first row moves: the run's batches 1 to 4 (moks_1, its options, its
// owner, the empty table with its key), both indexes on the empty table, the change tables, the
// trigger. Raises CollationRefusal as RestructureBatches does.
std::vector<std::string> OnlineSetupBatches(const std::string& Path, int CopyLockSeconds,
                                            const TModelHandover& Handover, int SwitchLockSeconds,
                                            const std::string& KeyCollation);
// The change tables (in moks; the session stays there) and the trigger, each a batch of its own.
std::string OnlineChangeTablesBatch(int SwitchLockSeconds, const std::string& KeyCollation);
std::string OnlineTriggerBatch();
// The key range of the old table: Low, High (NULL when empty) and N.
std::string OnlineRangeQuery();
// The last SUMMEID of the chunk of Rows rows that starts at Low (column Bound; NULL when no row
// is left).
std::string OnlineBoundQuery(long long Low, int Rows = OnlineChunkRows);
// One chunk: the rows with SUMMEID from Low to Bound that the new table lacks.
std::string OnlineChunkBatch(int CopyLockSeconds, long long Low, long long Bound);
// One round of captured keys applied; its last result (column Left) counts the keys still
// captured.
std::string OnlineApplyBatch(int CopyLockSeconds);
// The switch-over: the old table exclusively, the last captured keys, the synonym.
std::string OnlineSwitchOverBatch(int SwitchLockSeconds);
// What an online switch-over that waited SwitchLockSeconds in vain for the old table tells the
// operator.
std::string OnlineSwitchLockAdvice(int SwitchLockSeconds);
// What a failed or cancelled online run (and /Repair+) sends before anything else: the trigger
// and both change tables go, where they exist.
std::string OnlineRemovalBatch(int SwitchLockSeconds);
// Whether moks holds the trigger or a change table of an online run (column N, a count).
std::string OnlineLeftoverQuery();

// The pair (SUMMEID, NAEHRWERTCD) that occurs more than once, compared as the new key compares
// (KeyCollation): columns SUMMEID, NAEHRWERTCD, N; no row when the key is unique.
std::string DuplicateKeyQuery(const std::string& KeyCollation);
// The same for the rows with SUMMEID from Low to High: the online run asks range by range, so
// that no single statement reads the whole table while the application writes.
std::string DuplicateKeyQuery(const std::string& KeyCollation, long long Low, long long High);
// Rows per range of that search.
inline constexpr int OnlineDuplicateRows = 40000;
// Why a run refuses a table whose key is not unique.
std::string DuplicateKeyRefusal(const std::string& Summeid, const std::string& Code, const std::string& Count);

// The online run's batches for /Script: the setup, the range query, the chunk, bound and apply
// statements as templates (their ranges come from the server) each after a comment line that
// describes the loop, and the switch-over.
std::vector<std::string> OnlineScriptBatches(const std::string& Path, int CopyLockSeconds,
                                             const TModelHandover& Handover, int SwitchLockSeconds,
                                             const std::string& KeyCollation);
