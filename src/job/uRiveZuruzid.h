// TRiveZuruzid: the booster job. It logs in through a cascade of logins and restructures the
// database moks (a copy of TBLPROTOKOLLSUMMENWT in moks_1 under new indexes, a synonym left
// in its place).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/uExport.h"
#include "window/WindowSeam.h"
#include "data/ConnectionString.h"
#include "data/DBExtender.h"

class IDataDriver;
class TADOConnection;
class TADOQuery;
class TDBExtender;
class TCopyWatch;

inline constexpr const char* VersionNumber = "1.0";
inline constexpr const char* ConnectFailedText =
    "Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!";
inline constexpr const char* ChangeFailedText = "Das Ändern der Datenbank ist fehlgeschlagen!";
inline constexpr const char* SucceededText = "Änderung von moks erfolgreich durchgeführt.";
// The failures of the modes that change nothing (or only remove a failed run's leftover).
inline constexpr const char* CheckFailedText = "Die Prüfung ist fehlgeschlagen!";
inline constexpr const char* ScriptFailedText = "Das Skript wurde nicht geschrieben!";
// The line a run cancelled by the operator leaves in the pane and both files.
inline constexpr const char* CancelledText = "Abbruch durch den Benutzer";
// The line after it: the step that the cancel ended or kept from starting, or else the last
// step that had ended when the run stopped (each followed by the step's SQL).
inline constexpr const char* CancelledStepText = "Abgebrochener Schritt: ";
inline constexpr const char* FinishedStepText = "Letzter beendeter Schritt: ";
// An attempt with an empty user name fails with this text without reaching the driver.
inline constexpr const char* EmptyUserText = "Anmeldung ohne Benutzername nicht möglich";

// The password of attempt 3's login "sa", unless the switch AdminPassword gives another. (The
// key of stored credentials, DefaultCryptKey, is the default of the switch CryptKey.)
inline constexpr const char* DefaultAdminPassword = "qorvy!742906#";

// The statement that proves a login, and the query whose first row names the first file of moks.
inline constexpr const char* LoginProofStatement = "use master; ";
inline constexpr const char* MoksPathQuery = "use moks;select filename from sysfiles;";
// What the user moksuser owns in model, and so in every new database: its schemas (Kind SCHEMA)
// and its roles (Kind ROLE), by Name. moks_1 is a copy of model.
inline constexpr const char* ModelHandoverQuery =
    "select 'SCHEMA' as Kind, s.name as Name from model.sys.schemas s join "
    "model.sys.database_principals p on p.principal_id = s.principal_id where p.name = 'moksuser' "
    "union all select 'ROLE', r.name from model.sys.database_principals r join "
    "model.sys.database_principals p on p.principal_id = r.owning_principal_id where r.type = 'R' "
    "and p.name = 'moksuser' order by Kind desc, Name";

// The collation batch 1 gives moks_1, and so every column of its table that names none.
inline constexpr const char* Moks1Collation = "SQL_Latin1_General_CP1_CI_AS";
// The collation of NAEHRWERTCD in moks's table (CollationName; no row when there is no such
// column): the new table's key keeps it, so that the application's joins and comparisons with
// moks's other tables stay as they were.
inline constexpr const char* KeyCollationQuery =
    "select collation_name as CollationName from moks.sys.columns where object_id = "
    "object_id('moks.dbo.TBLPROTOKOLLSUMMENWT') and name = 'NAEHRWERTCD'";
// Runs KeyCollationQuery through Query: the collation found, else Moks1Collation. Raises the
// server's error.
std::string ReadKeyCollation(TADOQuery& Query);
// Whether Name may stand as a collation in SQL text: letters, digits and "_" only.
bool IsCollationName(const std::string& Name);
// Why the run refuses a collation that is no such name.
std::string CollationRefusal(const std::string& Name);

// The schemas and roles that moks_1's user moksuser owns from model: batch 3 hands them to dbo
// before it drops that user.
struct TModelHandover {
    std::vector<std::string> Schemas;
    std::vector<std::string> Roles;
};
// Runs ModelHandoverQuery through Query and reads its answer; raises the server's error.
TModelHandover ReadModelHandover(TADOQuery& Query);
// A name as T-SQL's QUOTENAME brackets it: inside [ ], each ] doubled.
std::string BracketName(const std::string& Name);

// Text inside a '...' literal of T-SQL (each quote doubled).
std::string SqlLiteral(const std::string& Text);

// The folder part of a file name as sysfiles reports it: trailing blanks removed, then
// everything up to and including the last "\", ":" or "/" (empty when there is none).
std::string MoksFolder(const std::string& FileName);
// The data and log file of moks_1 in the folder Path, as CREATE DATABASE names them.
std::string Moks1DataFile(const std::string& Path);
std::string Moks1LogFile(const std::string& Path);
// How long the copy waits for its table lock unless the switch CopyLockTimeout says otherwise,
// and the most it may say (seconds).
inline constexpr int DefaultCopyLockTimeout = 30;
inline constexpr int MaxCopyLockTimeout = 86400;
// The same for the switch-over's wait (switch SwitchLockTimeout).
inline constexpr int DefaultSwitchLockTimeout = 30;
// The eight restructuring batches for the folder Path of the files of moks; the copy waits at
// most CopyLockSeconds for its lock on the old table; batch 3 hands Handover's schemas and roles
// to dbo; batch 4 gives NAEHRWERTCD the collation KeyCollation (named only where it is not
// moks_1's own); the switch-over waits at most SwitchLockSeconds for the lock that drops the old
// table. Raises CollationRefusal when KeyCollation is no collation name.
std::vector<std::string> RestructureBatches(const std::string& Path,
                                            int CopyLockSeconds = DefaultCopyLockTimeout,
                                            const TModelHandover& Handover = {},
                                            int SwitchLockSeconds = DefaultSwitchLockTimeout,
                                            const std::string& KeyCollation = Moks1Collation);
// Batch 3: moksuser becomes the owner of moks_1.
std::string OwnerBatch(const TModelHandover& Handover);
// What a switch-over that waited SwitchLockSeconds in vain for its lock tells the operator.
std::string SwitchLockAdvice(int SwitchLockSeconds);
// The steps of a run that the bar counts: the login proof and the eight batches.
inline constexpr int RunSteps = 9;
// The copy (batch 5, RestructureBatches' index 4) is the step that takes longest: the bar gives
// it CopyBarSteps of its steps, and fills them as the rows are copied. The run ends with the
// switch-over (index 7), which commits what the copy began.
inline constexpr int CopyBarSteps = 4;
inline constexpr int RunBarMaximum = RunSteps + CopyBarSteps - 1;
// The steps of an online run that the bar counts: the login proof, moks_1 with its table and
// indexes (six batches), the change tables, the trigger, the chunks (CopyBarSteps, filled as
// they go) and the switch-over.
inline constexpr int OnlineRunSteps = 10 + CopyBarSteps;
inline constexpr std::size_t CopyBatchIndex = 4;
inline constexpr std::size_t SwitchOverBatchIndex = 7;

// Threads: unattended, everything runs on the program's one thread. In the window, the UI
// thread owns OwnedForm and calls BeginRun and Cancel; Execute and CheckClick run on the
// window's worker thread, own every other member while they run, and speak to the window only
// through its seam. Cancel touches only FCancelled and, under FConnectionLock, Connection.
// Lock order: FConnectionLock before the connection's own locks. The window is ended before any
// other member, so that its worker never outlives what it uses.
class TRiveZuruzid : public TExport {
public:
    TRiveZuruzid();
    ~TRiveZuruzid() override;

    std::string GetVersion() const override;
    void Init() override;
    void ShowWindow() override;
    void AfterShow() override;
    // One run; unattended, its outcome goes to standard error as well: the lines the error
    // file got on a failure, one line on success.
    void Execute() override;
    void CheckSettings() override;
    void WriteMessage(const std::string& Text, bool AlsoError) override;

    // The login cascade: tries the logins after Attempt and raises Attempt to the one that
    // connected. False when none did (Attempt unchanged).
    bool Connect(int& Attempt);
    // One login; the pane shows ConnectionString with its password masked.
    bool TryConnect(const std::string& ConnectionString);
    // Runs one batch; raises the database's error. Sending, if given, is called once the pane
    // and the bar show the batch, right before it is sent.
    bool RunStep(TADOQuery& Query, const std::string& Sql, const std::function<void()>& Sending = {});
    // Takes the application lock that keeps a second run, a repair and an undo away, on Query's
    // connection, which keeps it until it ends; raises with the refusal when it is held.
    void TakeRunLockFor(TADOQuery& Query);
    // Takes that lock, reads the folder of moks, what model's moksuser owns and the collation
    // of NAEHRWERTCD, and runs the eight batches; raises on the first failure.
    void Restructure(TADOQuery& Query);
    // The online run (/Online+) after the same reads; raises on the first failure, after the
    // trigger and the change tables are gone.
    void RestructureOnline(TADOQuery& Query, const std::string& Path, const TModelHandover& Handover,
                           const std::string& KeyCollation);

    void PrepareRun();
    // Interactively, the box shows Text and then each of Causes on a line of its own.
    void ReportError(const std::string& Text, const std::vector<std::string>& Causes = {});
    void Disconnect();
    void StartClick();
    // "Prüfen" in the window: the login cascade and its proof as a run does them, then the
    // read-only check of the server, each finding and the verdict in the pane and the report
    // file. Changes nothing. Runs where StartClick runs.
    void CheckClick();
    // The cascade and the proof of the login, as a run does them; Attempt receives the attempt
    // that logged in. Null when none did (reported as a run reports it), when the proof failed
    // (reported as FailedText and its cause, in the pane, the box and both files; LoginProofCause
    // holds the cause) or when the operator cancelled. The query belongs to Extender's pool.
    TADOQuery* LogInAndProve(int& Attempt, const std::string& FailedText);
    // A failure, its cause and what to do about it (if anything) in both files, and in the
    // window's pane and box.
    void ReportFailure(const std::string& Text, const std::string& Cause,
                       const std::string& Advice = "");
    // On every way out of a step that logged in: gives Query back to the pool and drops the
    // connection. Nothing escapes it.
    struct TLoginScope {
        TRiveZuruzid& Job;
        TADOQuery*& Query;
        ~TLoginScope();
    };
    // A run begins (before Execute or CheckClick, where the window takes the press): the
    // cancel of an earlier run is forgotten.
    void BeginRun();
    // Ends the run that goes on or is about to: a login that waits or the statement that runs
    // is cancelled, and every later statement fails at once, so no further batch is sent. Any
    // thread; the run reports CancelledText itself.
    void Cancel();

    // The database driver of the connections; when null, Connect creates the ODBC driver
    // named by OdbcDriver (default: the platform's) with OdbcOptions.
    std::shared_ptr<IDataDriver> Driver;
    std::unique_ptr<TADOConnection> Connection;
    std::unique_ptr<TDBExtender> Extender;
    // The window; null in the unattended mode. Tests may set it to a window of their own.
    IBoosterWindow* Form = nullptr;
    std::string Server;
    std::string User;
    std::string Password;
    // Further settings: the login of attempt 3, the credential key, the database driver.
    std::string AdminPassword;
    std::string CryptKey;
    std::string OdbcDriver;
    std::string OdbcOptions;
    // How the connections are protected (switches Encryption and ServerCA in section DATA).
    EEncryption Encryption = EEncryption::DriverDefault;
    std::string ServerCA;
    // The driver settings of the connections, from the four switches above.
    TOdbcSettings OdbcSettings() const;
    // The seconds each login attempt may take (switch LoginTimeout in section DATA).
    int LoginTimeout = DefaultLoginTimeout;
    // The exit code of an unattended run that failed (switch FailureExitCode; 0 as ever).
    int FailureExitCode = 0;
    // Whether the last run failed (or was cancelled); false after a run that went through.
    bool RunFailed = false;
    // Whether this run created moks_1 (its first batch went through).
    bool CreatedMoks1 = false;
    // After LogInAndProve: why a login that worked was not proved ("" when the cascade failed).
    std::string LoginProofCause;
    // The texts of this run's failed login attempts.
    const std::vector<std::string>& AttemptFailures() const { return FAttemptFailures; }
    // How often the copy's progress is read and shown while it runs (tests make it short).
    std::chrono::milliseconds ProgressInterval{1000};
    // After a run that went through: how long the application's table was held, from the start
    // of the copy to the switch-over's commit.
    std::optional<double> HeldSeconds;
    // The line that tells it, in the pane and on a terminal (empty when there is none).
    std::string HeldLine;

private:
    void RunOnce();
    int failureExitCodeSetting();
    // Whether Text is a credential in the stored form that booster-crypt writes.
    bool isStoredForm(const std::string& Text) const;
    // Whether the switch-over batch is the one that runs.
    bool FSwitchOverRunning = false;
    // The window when the job is interactive and has one, else null.
    IBoosterWindow* Window() const;
    // Raises when the run was cancelled.
    void CheckCancelled() const;
    void ReportCancel();
    // The online run's parts (OnlineRun.cpp): a statement or query not shown in the pane, a
    // line for the pane and the report file, one round of captured keys applied (the keys left),
    // the chunks, and the removal of the trigger and the change tables.
    void OnlineStatement(TADOQuery& Query, const std::string& Sql);
    // Both: the step is named for a cancel, as RunStep names it, but not shown in the pane.
    void OnlineSend(TADOQuery& Query, const std::string& Sql, bool HasRows);
    void OnlineQuery(TADOQuery& Query, const std::string& Sql);
    void OnlineSay(const std::string& Line);
    long long OnlineApply(TADOQuery& Query, int CopyLockSeconds, bool Show);
    void OnlineCopyChunks(TADOQuery& Query, int CopyLockSeconds);
    void RemoveOnlineCapture(TADOQuery& Query, int SwitchLockSeconds);
    void RefuseDuplicateKeys(TADOQuery& Query, const std::string& KeyCollation);
    void ReplaceConnection(std::unique_ptr<TADOConnection> Next);
    // The copy's progress, read beside it on a connection of its own, for the window or a
    // terminal; null when nobody would see it (unattended, standard error not a terminal).
    std::unique_ptr<TCopyWatch> WatchCopy();
    // Where the step that runs put the bar.
    double FStepBarPosition = 0;
    // The online run's chunk that took longest so far (seconds): it held its rows that long.
    double FLongestChunkSeconds = 0;

    std::atomic<bool> FCancelled{false};
    // The error file's lines of the unattended run that goes on.
    bool FCollectOutcome = false;
    std::vector<std::string> FOutcomeLines;
    // Guards Connection's replacement against Cancel from the UI thread.
    std::mutex FConnectionLock;
    // The texts of this run's failed login attempts, for the box when none worked.
    std::vector<std::string> FAttemptFailures;
    // The step that runs now and the last that ended; named when the run is cancelled.
    std::string FRunningStep;
    std::string FFinishedStep;
    // Last, so that it ends first even without the destructor's explicit end.
    std::unique_ptr<IBoosterWindow> OwnedForm;
};
