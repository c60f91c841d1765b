// The online run's statements, and the run itself (TRiveZuruzid::RestructureOnline).
#include "job/OnlineRun.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "job/CopyProgress.h"
#include "job/CopyProgressView.h"
#include "job/Switches.h"
#include "platform/Platform.h"
#include "platform/TextCase.h"
#include "switches/uProgramSwitch.h"
#include "data/ADODB.h"
#include "data/DBExtender.h"
#include "data/DataDriver.h"
#include "errors/Exception.h"

namespace {

const std::string T = "moks.dbo.TBLPROTOKOLLSUMMENWT";
const std::string T1 = "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1";

std::string ms(int Seconds) { return std::to_string(static_cast<long long>(Seconds) * 1000); }

std::string changeTable() { return std::string("moks.dbo.") + OnlineChangeTable; }
std::string applyTable() { return std::string("moks.dbo.") + OnlineApplyTable; }

// The captured keys taken out of the change table into the apply table (at most Top of them when
// Top > 0), their rows in the new table replaced by the old table's, the apply table emptied.
// Consumed with DELETE … OUTPUT rather than read up to a high-water mark: under
// READ_COMMITTED_SNAPSHOT a mark would pass over keys whose writer has not committed yet.
// The SUMMEID IN (…) beside each EXISTS lets a planner that runs a correlated EXISTS row by row
// (the stand-in: seconds on 100,000 rows) seek the tables' SUMMEID index instead of reading them
// whole; SQL Server takes either as a semi-join.
std::string applyStatements(long long Top) {
    const std::string top = Top > 0 ? "TOP (" + std::to_string(Top) + ") " : "";
    const std::string applied = " IN (SELECT a.[SUMMEID] FROM " + applyTable() + " a) AND EXISTS (SELECT 1 FROM ";
    return "DELETE " + top + "FROM " + changeTable() +
           " OUTPUT deleted.[SUMMEID], deleted.[NAEHRWERTCD] INTO " + applyTable() +
           " ([SUMMEID], [NAEHRWERTCD]); DELETE t FROM " + T1 + " t WHERE t.[SUMMEID]" + applied + applyTable() +
           " a WHERE a.[SUMMEID] = t.[SUMMEID] AND a.[NAEHRWERTCD] = t.[NAEHRWERTCD]); INSERT INTO " + T1 +
           " ([SUMMEID], [NAEHRWERTCD], [WERT]) SELECT s.[SUMMEID], s.[NAEHRWERTCD], s.[WERT] FROM " + T +
           " s WHERE s.[SUMMEID]" + applied + applyTable() +
           " a WHERE a.[SUMMEID] = s.[SUMMEID] AND a.[NAEHRWERTCD] = s.[NAEHRWERTCD]); DELETE FROM " +
           applyTable() + ";";
}

std::string keyColumns(const std::string& KeyCollation) {
    return "([SUMMEID] integer NOT NULL, [NAEHRWERTCD] varchar(10) COLLATE " + KeyCollation + " NOT NULL)";
}

}  // namespace

bool OnlineSetting() {
    try {
        return ProgramSwitch().GetSwitch("Online", "", "-").AsString() == "+";
    } catch (const std::exception&) {
        return false;
    }
}

// The change tables name the key's collation always: moks's own may differ from it, and the
// comparisons with the new table's key would then fail with 468.
std::string OnlineChangeTablesBatch(int SwitchLockSeconds, const std::string& KeyCollation) {
    if (!IsCollationName(KeyCollation)) throw Exception(CollationRefusal(KeyCollation));
    return "use moks; SET LOCK_TIMEOUT " + ms(SwitchLockSeconds) + "; CREATE TABLE [dbo].[" +
           OnlineChangeTable + "] " + keyColumns(KeyCollation) + "; CREATE TABLE [dbo].[" + OnlineApplyTable +
           "] " + keyColumns(KeyCollation) + ";";
}

// SET NOCOUNT ON keeps the application's row counts its own. Keys from inserted and deleted go
// in as rows of their own: an update of the key leaves both the old and the new key to apply.
std::string OnlineTriggerBatch() {
    const std::string insert = std::string("INSERT INTO [dbo].[") + OnlineChangeTable +
                               "] ([SUMMEID], [NAEHRWERTCD]) SELECT [SUMMEID], [NAEHRWERTCD] FROM ";
    return std::string("CREATE TRIGGER [dbo].[") + OnlineTriggerName +
           "] ON [dbo].[TBLPROTOKOLLSUMMENWT] AFTER INSERT, UPDATE, DELETE AS BEGIN SET NOCOUNT ON; " + insert +
           "inserted; " + insert + "deleted; END";
}

std::string OnlineRangeQuery() {
    return "select min(SUMMEID) as Low, max(SUMMEID) as High, count_big(*) as N from " + T + " WITH (NOLOCK)";
}

std::string OnlineBoundQuery(long long Low, int Rows) {
    return "select max(SUMMEID) as Bound from (select top " + std::to_string(Rows) +
           " SUMMEID from " + T + " WITH (NOLOCK) where SUMMEID >= " + std::to_string(Low) +
           " order by SUMMEID) x";
}

// HOLDLOCK keeps the chunk's rows from changing until it commits, so that a writer waits for this
// chunk only, and its change is captured after the chunk has read the row.
std::string OnlineChunkBatch(int CopyLockSeconds, long long Low, long long Bound) {
    return "SET XACT_ABORT ON; SET DEADLOCK_PRIORITY LOW; SET LOCK_TIMEOUT " + ms(CopyLockSeconds) +
           "; BEGIN TRANSACTION; INSERT INTO " + T1 +
           " ([SUMMEID], [NAEHRWERTCD], [WERT]) SELECT s.[SUMMEID], s.[NAEHRWERTCD], s.[WERT] FROM " + T +
           " s WITH (HOLDLOCK) WHERE s.[SUMMEID] BETWEEN " + std::to_string(Low) + " AND " +
           std::to_string(Bound) + " AND NOT EXISTS (SELECT 1 FROM " + T1 +
           " t WHERE t.[SUMMEID] = s.[SUMMEID] AND t.[NAEHRWERTCD] = s.[NAEHRWERTCD]); COMMIT TRANSACTION;";
}

// LEFT is a reserved word of T-SQL: the column name stands in brackets.
std::string OnlineApplyBatch(int CopyLockSeconds) {
    return "SET XACT_ABORT ON; SET LOCK_TIMEOUT " + ms(CopyLockSeconds) + "; BEGIN TRANSACTION; " +
           applyStatements(OnlineChunkRows) + " COMMIT TRANSACTION; select count_big(*) as [Left] from " +
           changeTable() + " WITH (NOLOCK);";
}

// The exclusive lock first: from then on no writer adds a key, so the last round applies all.
// DROP TABLE takes the trigger with it.
std::string OnlineSwitchOverBatch(int SwitchLockSeconds) {
    return "use moks; SET XACT_ABORT ON; SET LOCK_TIMEOUT " + ms(SwitchLockSeconds) +
           "; BEGIN TRANSACTION; SELECT TOP 0 [SUMMEID] FROM [dbo].[TBLPROTOKOLLSUMMENWT] WITH (TABLOCKX, "
           "HOLDLOCK); " + applyStatements(0) +
           " DROP TABLE [dbo].[TBLPROTOKOLLSUMMENWT]; CREATE SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT] FOR "
           "[moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; DROP TABLE [dbo].[" + OnlineChangeTable +
           "]; DROP TABLE [dbo].[" + OnlineApplyTable + "]; COMMIT TRANSACTION;";
}

std::string OnlineSwitchLockAdvice(int SwitchLockSeconds) {
    return "Die Umschaltung wartete " + std::to_string(SwitchLockSeconds) +
           " s (SwitchLockTimeout) vergeblich auf die exklusive Sperre von moks.dbo.TBLPROTOKOLLSUMMENWT: eine "
           "andere Sitzung liest oder schreibt die Tabelle noch in einer offenen Transaktion, oder sie liest sie "
           "mit NOLOCK. Die Umschaltung wurde zurückgerollt, moks behält seine Tabelle.";
}

// DROP TRIGGER waits for the schema-modification lock like the switch-over, and as long.
std::string OnlineRemovalBatch(int SwitchLockSeconds) {
    return "use moks; SET LOCK_TIMEOUT " + ms(SwitchLockSeconds) + "; IF OBJECT_ID('dbo." +
           OnlineTriggerName + "', 'TR') IS NOT NULL DROP TRIGGER [dbo].[" + OnlineTriggerName +
           "]; IF OBJECT_ID('dbo." + OnlineChangeTable + "', 'U') IS NOT NULL DROP TABLE [dbo].[" +
           OnlineChangeTable + "]; IF OBJECT_ID('dbo." + OnlineApplyTable +
           "', 'U') IS NOT NULL DROP TABLE [dbo].[" + OnlineApplyTable + "];";
}

std::string OnlineLeftoverQuery() {
    return std::string("select count(*) as N from moks.sys.objects where schema_id = 1 and name in ('") +
           OnlineTriggerName + "', '" + OnlineChangeTable + "', '" + OnlineApplyTable + "')";
}

std::string DuplicateKeyQuery(const std::string& KeyCollation) {
    return "select top 1 SUMMEID, min(NAEHRWERTCD) as NAEHRWERTCD, count(*) as N from " + T +
           " group by SUMMEID, NAEHRWERTCD collate " + KeyCollation +
           " having count(*) > 1 order by SUMMEID, min(NAEHRWERTCD)";
}

std::string DuplicateKeyQuery(const std::string& KeyCollation, long long Low, long long High) {
    return "select top 1 SUMMEID, min(NAEHRWERTCD) as NAEHRWERTCD, count(*) as N from " + T +
           " where SUMMEID between " + std::to_string(Low) + " and " + std::to_string(High) +
           " group by SUMMEID, NAEHRWERTCD collate " + KeyCollation +
           " having count(*) > 1 order by SUMMEID, min(NAEHRWERTCD)";
}

std::string DuplicateKeyRefusal(const std::string& Summeid, const std::string& Code, const std::string& Count) {
    return "Das Paar (SUMMEID, NAEHRWERTCD) = (" + Summeid + ", '" + Code + "') kommt " + Count +
           "-mal vor; der neue Primärschlüssel nimmt es nur einmal – die Dubletten bereinigen. Die "
           "Datenbank bleibt unverändert";
}

std::vector<std::string> OnlineSetupBatches(const std::string& Path, int CopyLockSeconds,
                                            const TModelHandover& Handover, int SwitchLockSeconds,
                                            const std::string& KeyCollation) {
    const std::vector<std::string> run =
        RestructureBatches(Path, CopyLockSeconds, Handover, SwitchLockSeconds, KeyCollation);
    // The run's batches 1 to 4, then its index batches 6 and 7 while the table is empty: no index
    // build ever holds the table while the application writes.
    return {run[0], run[1], run[2], run[3], run[5], run[6],
            OnlineChangeTablesBatch(SwitchLockSeconds, KeyCollation), OnlineTriggerBatch()};
}

std::vector<std::string> OnlineScriptBatches(const std::string& Path, int CopyLockSeconds,
                                             const TModelHandover& Handover, int SwitchLockSeconds,
                                             const std::string& KeyCollation) {
    std::vector<std::string> batches =
        OnlineSetupBatches(Path, CopyLockSeconds, Handover, SwitchLockSeconds, KeyCollation);
    batches.push_back(OnlineRangeQuery());
    std::string bound = OnlineBoundQuery(0);
    bound.replace(bound.rfind(">= 0"), 4, ">= <lo>");
    batches.push_back("-- Für jeden Block ab lo = Low, solange lo <= High: Bound lesen (NULL: fertig), den Block "
                      "<lo> bis <Bound> kopieren (bei 1205 wiederholt), lo = Bound + 1\r\n" + bound);
    std::string chunk = OnlineChunkBatch(CopyLockSeconds, 0, 1);
    chunk.replace(chunk.find("BETWEEN 0 AND 1"), 15, "BETWEEN <lo> AND <Bound>");
    batches.push_back("-- Block von <lo> bis <Bound>, " + std::to_string(OnlineChunkRows) + " Zeilen oder mehr, "
                      "wo der letzte SUMMEID mehr hat\r\n" + chunk);
    batches.push_back("-- Alle " + std::to_string(OnlineApplyEveryChunks) +
                      " Blöcke, solange Left mindestens einen Block zählt, und nach dem letzten Block, bis "
                      "Left höchstens " + std::to_string(OnlineFewKeys) + " ist\r\n" +
                      OnlineApplyBatch(CopyLockSeconds));
    batches.push_back(OnlineSwitchOverBatch(SwitchLockSeconds));
    batches.push_back("-- Nur wenn der Lauf scheitert oder abgebrochen wird, vor seinem Ende\r\n" +
                      OnlineRemovalBatch(SwitchLockSeconds));
    return batches;
}

// --- The run ----------------------------------------------------------------------------------

namespace {

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

bool isNull(const TADOQuery& Query, const std::string& Field) {
    return Query.Eof() || Query.FieldIsNull(Field) || Query.FieldAsString(Field).empty();
}

long long number(const TADOQuery& Query, const std::string& Field) {
    return std::stoll(Query.FieldAsString(Field));
}

}  // namespace

void TRiveZuruzid::OnlineSend(TADOQuery& Query, const std::string& Sql, bool HasRows) {
    CheckCancelled();
    FRunningStep = Sql;
    Query.SetSQL(Sql);
    try {
        if (HasRows)
            Query.Open();
        else
            Query.ExecSQL();
    } catch (...) {
        if (!FCancelled) FRunningStep.clear();
        throw;
    }
    FFinishedStep = std::exchange(FRunningStep, std::string());
}

void TRiveZuruzid::OnlineQuery(TADOQuery& Query, const std::string& Sql) { OnlineSend(Query, Sql, true); }

void TRiveZuruzid::OnlineStatement(TADOQuery& Query, const std::string& Sql) { OnlineSend(Query, Sql, false); }

void TRiveZuruzid::OnlineSay(const std::string& Line) {
    if (IBoosterWindow* window = Window()) window->AddLine(Line);
    WriteMessage(Line, false);
}

long long TRiveZuruzid::OnlineApply(TADOQuery& Query, int CopyLockSeconds, bool Show) {
    const std::string sql = OnlineApplyBatch(CopyLockSeconds);
    if (Show) {
        if (IBoosterWindow* window = Window()) {
            window->AddLine("");
            window->AddLine(sql);
            window->AddLine("");
        }
    }
    OnlineQuery(Query, sql);
    return isNull(Query, "Left") ? 0 : number(Query, "Left");
}

void TRiveZuruzid::OnlineCopyChunks(TADOQuery& Query, int CopyLockSeconds) {
    OnlineQuery(Query, OnlineRangeQuery());
    if (isNull(Query, "Low")) return;
    long long low = number(Query, "Low");
    const long long high = number(Query, "High");
    const std::string rows = Query.FieldAsString("N");
    // The rows copied, estimated from the chunks' SUMMEID between Low and High, against N.
    const long long first = low;
    const long long total = std::atoll(rows.c_str());
    using TClock = std::chrono::steady_clock;
    TCopyProgress progress(total, TClock::now());
    std::unique_ptr<TCopyProgressView> view;
    long long chunks = 0;
    bool applyShown = false;
    long long left = 0;
    while (low <= high) {
        OnlineQuery(Query, OnlineBoundQuery(low));
        if (isNull(Query, "Bound")) break;
        const long long bound = number(Query, "Bound");
        const std::string chunk = OnlineChunkBatch(CopyLockSeconds, low, bound);
        for (int attempt = 1;; ++attempt) {
            try {
                const TClock::time_point started = TClock::now();
                // The first chunk stands in the pane as a step; the others are counted.
                if (chunks == 0)
                    RunStep(Query, chunk);
                else
                    OnlineStatement(Query, chunk);
                FLongestChunkSeconds =
                    std::max(FLongestChunkSeconds, std::chrono::duration<double>(TClock::now() - started).count());
                break;
            } catch (const std::exception& E) {
                // A deadlock victim's transaction is rolled back whole: the chunk runs again.
                if (FCancelled || attempt >= OnlineChunkTries || !HasServerError(E, 1205)) throw;
            }
        }
        ++chunks;
        if (!view) {
            // The bar moves on from the first chunk's step; unattended, only a terminal is told.
            IBoosterWindow* const window = Window();
            std::ostream* const terminal = !window && Platform::StandardErrorIsTerminal() ? &std::cerr : nullptr;
            view = std::make_unique<TCopyProgressView>(window, FStepBarPosition, CopyBarSteps - 1, terminal);
        }
        progress.Update(total * (bound - first + 1) / std::max(1LL, high - first + 1), TClock::now());
        view->Show(progress);
        if (chunks % OnlinePaneEveryChunks == 0)
            OnlineSay("Kopierte Blöcke: " + std::to_string(chunks) + ", bis SUMMEID " + std::to_string(bound) +
                      " von " + std::to_string(high) + " (" + rows + " Zeilen)");
        if (chunks % OnlineApplyEveryChunks == 0 || left >= OnlineChunkRows) {
            left = OnlineApply(Query, CopyLockSeconds, !applyShown);
            applyShown = true;
        }
        if (bound >= high) break;
        low = bound + 1;
    }
    if (view) {
        view->Done();
        view->Finish();
    }
    OnlineSay("Kopierte Blöcke: " + std::to_string(chunks));
    // Few keys left for the switch-over, which holds the table while it applies them.
    for (int round = 0; round < OnlineFinalApplyRounds; ++round) {
        left = OnlineApply(Query, CopyLockSeconds, !applyShown);
        applyShown = true;
        if (left <= OnlineFewKeys) break;
    }
}

// The new key takes each pair once: a second one would stop the copy after the trigger exists.
// Searched range by range (every row of a SUMMEID in one range, as a pair shares its SUMMEID),
// so that the application waits for no statement that reads the whole table.
void TRiveZuruzid::RefuseDuplicateKeys(TADOQuery& Query, const std::string& KeyCollation) {
    OnlineQuery(Query, OnlineRangeQuery());
    if (isNull(Query, "Low")) return;
    const long long high = number(Query, "High");
    for (long long low = number(Query, "Low"); low <= high;) {
        OnlineQuery(Query, OnlineBoundQuery(low, OnlineDuplicateRows));
        if (isNull(Query, "Bound")) return;
        const long long bound = number(Query, "Bound");
        OnlineQuery(Query, DuplicateKeyQuery(KeyCollation, low, bound));
        if (!Query.Eof())
            throw Exception(DuplicateKeyRefusal(Query.FieldAsString("SUMMEID"), Query.FieldAsString("NAEHRWERTCD"),
                                                Query.FieldAsString("N")));
        low = bound + 1;
    }
}

// Before the run ends: no trigger may be left writing into a table that a later repair removes.
// On the run's connection when it still answers (a failure that left a transaction open is
// rolled back first, or it would undo the removal); else on a new one of the same login.
void TRiveZuruzid::RemoveOnlineCapture(TADOQuery& Query, int SwitchLockSeconds) {
    const std::string sql = OnlineRemovalBatch(SwitchLockSeconds);
    const std::string done =
        std::string("Trigger und Änderungstabellen des Online-Laufs aus moks entfernt; moks behält seine Tabelle.");
    if (!FCancelled) {
        try {
            Query.SetSQL("select @@TRANCOUNT as Trancount");
            Query.Open();
            if (!isNull(Query, "Trancount") && number(Query, "Trancount") > 0) {
                Query.SetSQL("ROLLBACK TRANSACTION;");
                Query.ExecSQL();
            }
            Query.SetSQL(sql);
            Query.ExecSQL();
            OnlineSay(done);
            return;
        } catch (const std::exception&) {
            // The connection is gone or unusable: a new one tries.
        }
    }
    // A cancelled statement may leave its transaction open, holding the old table: the run's
    // connection ends first, which rolls it back.
    if (Connection) Connection->Close();
    try {
        TADOConnection removal(Driver);
        removal.LoginPrompt = false;
        removal.ConnectionTimeout = LoginTimeout;
        removal.SetConnectionString(Connection ? Connection->ConnectionString() : std::string());
        removal.Open();
        TADOQuery query;
        query.SetConnection(&removal);
        query.CommandTimeout = SwitchLockSeconds + 30;
        query.SetSQL(sql);
        query.ExecSQL();
        query.SetConnection(nullptr);
        removal.Close();
        OnlineSay(done);
    } catch (const std::exception& E) {
        const std::string failed =
            "Trigger und Änderungstabellen des Online-Laufs ließen sich nicht aus moks entfernen (" +
            messageOf(E) + "): /Repair+ entfernt sie, bevor es moks_1 entfernt – bald ausführen, der Trigger "
            "schreibt jede Änderung der Anwendung mit.";
        if (IBoosterWindow* window = Window()) window->AddLine(failed);
        WriteMessage(failed, true);
    }
}

void TRiveZuruzid::RestructureOnline(TADOQuery& Query, const std::string& Path, const TModelHandover& Handover,
                                     const std::string& KeyCollation) {
    const int copyLock = CopyLockTimeoutSetting();
    const int switchLock = SwitchLockTimeoutSetting();
    // Made before anything changes, so that a collation it refuses leaves the server as it was.
    const std::vector<std::string> setup = OnlineSetupBatches(Path, copyLock, Handover, switchLock, KeyCollation);
    RefuseDuplicateKeys(Query, KeyCollation);
    FLongestChunkSeconds = 0;
    if (IBoosterWindow* window = Window()) window->SetBarMaximum(OnlineRunSteps);
    // moks_1 with its key and both indexes; nothing in moks has changed yet.
    for (std::size_t i = 0; i < 6; ++i) {
        RunStep(Query, setup[i]);
        CreatedMoks1 = true;
    }
    try {
        RunStep(Query, setup[6]);
        RunStep(Query, setup[7]);
        OnlineCopyChunks(Query, copyLock);
        FSwitchOverRunning = true;
        const auto switchStarted = std::chrono::steady_clock::now();
        RunStep(Query, OnlineSwitchOverBatch(switchLock));
        HeldSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - switchStarted).count();
        HeldLine = OnlineRunHeldLine(*HeldSeconds, FLongestChunkSeconds);
        FSwitchOverRunning = false;
    } catch (const std::exception&) {
        const bool switchOver = FSwitchOverRunning;
        FSwitchOverRunning = false;
        RemoveOnlineCapture(Query, switchLock);
        FSwitchOverRunning = switchOver;
        throw;
    }
}
