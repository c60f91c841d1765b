// The booster job: settings, window effects, the login cascade and the restructuring run.
#include "job/uRiveZuruzid.h"

#include "job/CatalogueCounter.h"
#include "job/Check.h"
#include "job/CopyProgress.h"
#include "job/CopyWatch.h"
#include "job/EncryptionSettings.h"
#include "job/Leftover.h"
#include "job/Modes.h"
#include "job/OnlineRun.h"
#include "job/RunLock.h"
#include "job/Switches.h"

#include <exception>
#include <iostream>
#include <limits>
#include <utility>

#include "platform/Platform.h"
#include "platform/TextCase.h"
#include "switches/uProgramSwitch.h"
#include "convert/uCryptDecrypt.h"
#include "data/ADODB.h"
#include "data/ConnectionString.h"
#include "data/DBExtender.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"
#include "errors/Exception.h"

namespace {

// Raised inside a run once the operator has cancelled it.
class ECancelled : public Exception {
public:
    ECancelled() : Exception(CancelledText) {}
};

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

// The switch LoginTimeout: whole seconds, at least 1. Anything else counts as not given, so
// that no value can make a login wait without end.
int loginTimeoutSetting() {
    return IntegerSetting("LoginTimeout", "DATA", 1, std::numeric_limits<int>::max(), DefaultLoginTimeout);
}


}  // namespace

std::string SqlLiteral(const std::string& Text) {
    std::string result;
    for (char c : Text) {
        result += c;
        if (c == '\'') result += '\'';
    }
    return result;
}

TRiveZuruzid::TLoginScope::~TLoginScope() {
    try {
        if (Query && Job.Extender) Job.Extender->ReleaseQuery(Query);
        Query = nullptr;
        Job.Disconnect();
    } catch (...) {
        // The connection is gone either way.
    }
}

std::string MoksFolder(const std::string& FileName) {
    std::string name = FileName;
    while (!name.empty() && name.back() == ' ') name.pop_back();
    const std::string::size_type end = name.find_last_of("\\:/");
    return end == std::string::npos ? std::string() : name.substr(0, end + 1);
}

std::string Moks1DataFile(const std::string& Path) { return Path + "moks" + "_1.mdf"; }

std::string Moks1LogFile(const std::string& Path) { return Path + "moks" + "_1.ldf"; }

std::string BracketName(const std::string& Name) {
    std::string result = "[";
    for (char c : Name) {
        result += c;
        if (c == ']') result += ']';
    }
    return result + "]";
}

TModelHandover ReadModelHandover(TADOQuery& Query) {
    TModelHandover handover;
    Query.SetSQL(ModelHandoverQuery);
    Query.Open();
    for (; !Query.Eof(); Query.Next()) {
        std::string kind = Query.FieldAsString("Kind");
        while (!kind.empty() && kind.back() == ' ') kind.pop_back();
        (kind == "ROLE" ? handover.Roles : handover.Schemas).push_back(Query.FieldAsString("Name"));
    }
    return handover;
}

std::string ReadKeyCollation(TADOQuery& Query) {
    Query.SetSQL(KeyCollationQuery);
    Query.Open();
    const std::string collation = Query.Eof() ? std::string() : Query.FieldAsString("CollationName");
    return collation.empty() ? std::string(Moks1Collation) : collation;
}

bool IsCollationName(const std::string& Name) {
    if (Name.empty()) return false;
    for (char c : Name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string CollationRefusal(const std::string& Name) {
    return "Die Sortierfolge von NAEHRWERTCD in moks (\"" + Name +
           "\") ist kein Name aus Buchstaben, Ziffern und _; sie wird in kein SQL eingesetzt, die "
           "Datenbank bleibt unverändert";
}

// moks_1 is a copy of model: where model has a user moksuser, so has moks_1, and moksuser cannot
// become the owner of a database it is a user of. What that user owns goes to dbo first, as DROP
// USER demands; the owner of the database reaches all of it anyway. Anything else that holds the
// user (a grant it made, an object or a certificate it owns) makes DROP USER fail: the transaction
// then undoes the handover, and moks_1 stays as batch 2 left it. The names come from model before
// the run starts (ModelHandoverQuery), so that the batch needs no dynamic SQL.
std::string OwnerBatch(const TModelHandover& Handover) {
    std::string batch = "use moks_1;SET XACT_ABORT ON;BEGIN TRANSACTION;";
    for (const std::string& schema : Handover.Schemas)
        batch += "ALTER AUTHORIZATION ON SCHEMA::" + BracketName(schema) + " TO dbo;";
    for (const std::string& role : Handover.Roles)
        batch += "ALTER AUTHORIZATION ON ROLE::" + BracketName(role) + " TO dbo;";
    return batch +
           "if exists (select * from sys.database_principals where name = 'moksuser') drop user "
           "[moksuser];COMMIT TRANSACTION;exec sp_changedbowner 'moksuser';";
}

std::vector<std::string> RestructureBatches(const std::string& Path, int CopyLockSeconds,
                                            const TModelHandover& Handover, int SwitchLockSeconds,
                                            const std::string& KeyCollation) {
    // The name goes into the SQL text as it is.
    if (!IsCollationName(KeyCollation)) throw Exception(CollationRefusal(KeyCollation));
    // Where moks has another collation than moks_1, the key keeps moks's: compared with a column
    // of moks's other tables it would otherwise fail with 468.
    const std::string keyCollation =
        SameText(KeyCollation, Moks1Collation) ? std::string() : " COLLATE " + KeyCollation;
    std::string options;
    for (const char* option :
         {"ANSI_NULL_DEFAULT OFF", "ANSI_NULLS OFF", "ANSI_PADDING OFF", "ANSI_WARNINGS OFF",
          "ARITHABORT OFF", "AUTO_CLOSE OFF", "AUTO_CREATE_STATISTICS ON", "AUTO_SHRINK OFF",
          "AUTO_UPDATE_STATISTICS ON", "CURSOR_CLOSE_ON_COMMIT OFF", "CURSOR_DEFAULT GLOBAL",
          "CONCAT_NULL_YIELDS_NULL OFF", "NUMERIC_ROUNDABORT OFF", "QUOTED_IDENTIFIER OFF",
          "RECURSIVE_TRIGGERS OFF", "DISABLE_BROKER", "AUTO_UPDATE_STATISTICS_ASYNC OFF",
          "DATE_CORRELATION_OPTIMIZATION OFF", "TRUSTWORTHY OFF", "ALLOW_SNAPSHOT_ISOLATION OFF",
          "PARAMETERIZATION SIMPLE", "READ_WRITE", "RECOVERY SIMPLE", "MULTI_USER",
          "PAGE_VERIFY TORN_PAGE_DETECTION", "DB_CHAINING OFF"}) {
        if (!options.empty()) options += "  ";
        options += std::string("ALTER DATABASE  [moks_1]  SET ") + option + ";";
    }
    options += " ";
    return {
        std::string("CREATE DATABASE moks_1  ON PRIMARY ( NAME = 'moks_data_1', FILENAME = '") +
            SqlLiteral(Moks1DataFile(Path)) + "', SIZE = 100MB, FILEGROWTH = 5% ) " + " LOG ON " +
            "( NAME = '" + "moks" + "_log_1', FILENAME = '" + SqlLiteral(Moks1LogFile(Path)) +
            "', SIZE = 10MB, FILEGROWTH = 5% ) " + " COLLATE SQL_Latin1_General_CP1_CI_AS; " +
            // The mark that moks_1 is this run's own, in the batch that creates it: /Repair+ and
            // /Undo+ touch no moks_1 without it.
            RunMarkStatement(),
        options,
        OwnerBatch(Handover),
        "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1] (  [SUMMEID] integer NOT NULL, "
        "[NAEHRWERTCD] varchar(10)" + keyCollation + " NOT NULL, [WERT] FLOAT NULL, CONSTRAINT "
        "[PK_TBLPROTOKOLLSUMMENWT] PRIMARY KEY NONCLUSTERED ([SUMMEID] ASC, [NAEHRWERTCD] ASC)  "
        "ON [PRIMARY]) ON [PRIMARY];",
        // From the copy to the switch-over nothing may change the old table unseen: the copy
        // locks it until the last batch commits, and any failure in between undoes the copy,
        // the indexes and the switch-over together, leaving the old table whole.
        // Behind an open transaction on the old table, the waiting copy would hold back every
        // later reader and writer of it: the wait is bounded, then the run fails with 1222 and
        // the transaction undoes the copy. The session's own time-out returns after the copy.
        "SET XACT_ABORT ON; BEGIN TRANSACTION; SET LOCK_TIMEOUT " +
            std::to_string(static_cast<long long>(CopyLockSeconds) * 1000) +
            "; insert into tblprotokollsummenwt_1 select * from moks.dbo.TBLPROTOKOLLSUMMENWT WITH "
            "(TABLOCKX, HOLDLOCK); " + SessionSettings[0] + ";",
        " CREATE NONCLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_10_1133247092__K2_K1_3]  ON "
        "[TBLPROTOKOLLSUMMENWT_1] ([NAEHRWERTCD] , [SUMMEID]) INCLUDE ([WERT]) WITH ( FILLFACTOR "
        "= 100, IGNORE_DUP_KEY = OFF,STATISTICS_NORECOMPUTE = OFF,ALLOW_ROW_LOCKS = "
        "ON,ALLOW_PAGE_LOCKS = ON,MAXDOP = 0) ON [PRIMARY];",
        "CREATE CLUSTERED INDEX [_dta_index_TBLPROTOKOLLSUMMENWT_c_11_1133247092__K1] ON "
        "[TBLPROTOKOLLSUMMENWT_1]  ([SUMMEID]) WITH ( FILLFACTOR = 100,IGNORE_DUP_KEY = "
        "OFF,STATISTICS_NORECOMPUTE = OFF, ALLOW_ROW_LOCKS = ON, ALLOW_PAGE_LOCKS = ON,MAXDOP = "
        "0) ON [PRIMARY];",
        // The switch-over ends the transaction the copy began: should either statement fail,
        // the connection drop or the run be cancelled, moks keeps its table. DROP TABLE needs
        // a schema-modification lock, which waits for every reader that holds the table's
        // schema stable (NOLOCK readers too), and while it waits every later statement on the
        // table queues behind it: the wait is bounded like the copy's.
        "use moks; SET LOCK_TIMEOUT " + std::to_string(static_cast<long long>(SwitchLockSeconds) * 1000) +
            "; DROP TABLE TBLPROTOKOLLSUMMENWT; CREATE SYNONYM [dbo].[TBLPROTOKOLLSUMMENWT] "
            "FOR [moks_1].[dbo].[TBLPROTOKOLLSUMMENWT_1]; COMMIT TRANSACTION;",
    };
}

std::string SwitchLockAdvice(int SwitchLockSeconds) {
    return "Die Umschaltung wartete " + std::to_string(SwitchLockSeconds) +
           " s (SwitchLockTimeout) vergeblich auf die Schemaänderungssperre (Sch-M) von "
           "moks.dbo.TBLPROTOKOLLSUMMENWT: eine andere Sitzung liest die Tabelle noch, auch mit "
           "NOLOCK. Die Kopie wurde zurückgerollt, moks behält seine Tabelle.";
}

TRiveZuruzid::TRiveZuruzid() = default;

TRiveZuruzid::~TRiveZuruzid() {
    // A run that still goes on (the event loop ended under it) is cancelled and waited for
    // while everything it uses is alive.
    OwnedForm.reset();
    Form = nullptr;
}

std::string TRiveZuruzid::GetVersion() const { return std::string("v") + VersionNumber; }

IBoosterWindow* TRiveZuruzid::Window() const { return AutoStart ? nullptr : Form; }

void TRiveZuruzid::Init() {
    TExport::Init();
    User = ProgramSwitch().GetSwitch("User").AsString();
    Password = ProgramSwitch().GetSwitch("Password").AsString();
    AdminPassword = ProgramSwitch().GetSwitch("AdminPassword", "", DefaultAdminPassword).AsString();
    CryptKey = ProgramSwitch().GetSwitch("CryptKey", "", DefaultCryptKey).AsString();
}

// The switch FailureExitCode: a whole number from 0 to 255, 0 when not given. Anything else
// is refused: taken as 0, a typing error would report every failed scheduled run as a success.
int TRiveZuruzid::failureExitCodeSetting() {
    const std::string text = ProgramSwitch().GetSwitch("FailureExitCode").AsString();
    if (text.find_first_not_of(" \t") == std::string::npos) return 0;
    const std::optional<int> value = WholeNumberIn(text, 0, 255);
    if (!value)
        RefuseSettings("FailureExitCode muss eine ganze Zahl von 0 bis 255 sein, nicht \"" + text + "\"!");
    return *value;
}

void TRiveZuruzid::CheckSettings() {
    const std::string ignoredModes = ModesIgnoredText(ModesNamedInSettingsFiles());
    if (!ignoredModes.empty()) WriteMessage(ignoredModes, false);
    FailureExitCode = failureExitCodeSetting();
    TExport::CheckSettings();
    Server = ProgramSwitch().GetSwitch("Server", "DATA").AsString();
    if (const std::string::size_type equals = Server.find('='); equals != std::string::npos)
        Server.erase(0, equals + 1);
    if (Server.empty() && AutoStart) {
        RefuseSettings(
            "Servername muss in Abschnitt Data angegeben sein, wenn AutoStart erwünscht ist!");
    }
    std::string encryptionText;
    const TOdbcSettings settings = ReadOdbcSettings(encryptionText);
    // A setting that cannot protect the logins as written stops the program before any login.
    if (const std::string problem = EncryptionSettingsProblem(settings, encryptionText); !problem.empty())
        RefuseSettings(problem);
    OdbcDriver = settings.Driver;
    OdbcOptions = settings.Options;
    Encryption = settings.Encryption;
    ServerCA = settings.ServerCA;
    LoginTimeout = loginTimeoutSetting();
}

TOdbcSettings TRiveZuruzid::OdbcSettings() const {
    TOdbcSettings settings(OdbcDriver.empty() ? DefaultOdbcDriver() : OdbcDriver, OdbcOptions);
    settings.Encryption = Encryption;
    settings.ServerCA = ServerCA;
    return settings;
}

void TRiveZuruzid::ShowWindow() {
    const TWindowFactory& factory = InstalledWindowFactory();
    if (!factory) return;
    try {
        OwnedForm = factory();
    } catch (const Exception& e) {
        // No window can be made (no display): the operator learns why from both files,
        // and the run ends like an unattended run that lacks a setting.
        WriteMessage(e.Message, true);
        EndAtOnce(1);
    }
    Form = OwnedForm.get();
    if (!Form) return;
    Form->BindStart([this] { StartClick(); });
    Form->BindCheck([this] { CheckClick(); });
    Form->BindCancel([this] { Cancel(); });
    Form->BindRunStarting([this] { BeginRun(); });
    Form->SetUserText(User);
    Form->SetPasswordText(Password);
    Form->ShowAndRun();
}

void TRiveZuruzid::AfterShow() {}

void TRiveZuruzid::StartClick() { Execute(); }

TADOQuery* TRiveZuruzid::LogInAndProve(int& Attempt, const std::string& FailedText) {
    LoginProofCause.clear();
    if (!Connect(Attempt)) {
        if (FCancelled)
            ReportCancel();
        else
            ReportError(ConnectFailedText, FAttemptFailures);
        return nullptr;
    }
    TADOQuery* query = Extender->QueryFactory().GetQuery();
    for (;;) {
        const int lastAttempt = Attempt;
        try {
            RunStep(*query, LoginProofStatement);
            return query;
        } catch (const ECancelled&) {
            Extender->ReleaseQuery(query);
            ReportCancel();
            return nullptr;
        } catch (const std::exception& E) {
            const std::string text = messageOf(E);
            Extender->ReleaseQuery(query);
            // A proof that the cancel ended is no failed login.
            if (FCancelled) {
                ReportCancel();
                return nullptr;
            }
            Disconnect();
            Connect(Attempt);
            if (Attempt == lastAttempt) {
                LoginProofCause = text;
                ReportFailure(FailedText, text);
                return nullptr;
            }
            query = Extender->QueryFactory().GetQuery();
        }
    }
}

void TRiveZuruzid::CheckClick() {
    PrepareRun();
    TADOQuery* query = nullptr;
    TLoginScope scope{*this, query};

    IBoosterWindow* const window = Window();
    auto say = [&](const TCheckFinding& Finding) {
        if (window) window->AddLine(Finding.Line());
        WriteMessage(Finding.Line(), false);
    };
    int attempt = 0;
    query = LogInAndProve(attempt, CheckFailedText);
    if (!query) return;
    // The proof is no step of the check: a cancel from here names none.
    FFinishedStep.clear();
    // How this login is protected comes first: the server's answers do not change it.
    std::vector<TCheckFinding> findings = EncryptionFindings(OdbcSettings());
    try {
        if (window) window->AddLine("");
        for (TCheckFinding& finding : CheckServer(*query, {attempt, Server}, [this] { return FCancelled.load(); }))
            findings.push_back(std::move(finding));
    } catch (const std::exception&) {
        if (!FCancelled) throw;
        // A cancelled check has no verdict: the questions it did not ask are unanswered.
        ReportCancel();
        return;
    }
    for (const TCheckFinding& finding : findings) say(finding);
    say(CheckVerdict(findings));
    if (window) window->SetBarPosition(window->BarMaximum());
}

void TRiveZuruzid::BeginRun() { FCancelled = false; }

void TRiveZuruzid::Cancel() {
    FCancelled = true;
    std::lock_guard<std::mutex> lock(FConnectionLock);
    if (Connection) Connection->Cancel();
}

void TRiveZuruzid::CheckCancelled() const {
    if (FCancelled) throw ECancelled();
}

void TRiveZuruzid::ReplaceConnection(std::unique_ptr<TADOConnection> Next) {
    std::unique_ptr<TADOConnection> old;
    {
        std::lock_guard<std::mutex> lock(FConnectionLock);
        old = std::exchange(Connection, std::move(Next));
        // A cancel that came before the new connection existed still reaches its login and
        // every statement on it.
        if (Connection && FCancelled) Connection->Cancel();
    }
}

void TRiveZuruzid::ReportCancel() {
    if (IBoosterWindow* window = Window()) {
        window->SetBarPosition(window->BarMaximum());
        window->AddLine(CancelledText);
    }
    WriteMessage(CancelledText, true);
    std::string step;
    if (!FRunningStep.empty())
        step = CancelledStepText + FRunningStep;
    else if (!FFinishedStep.empty())
        step = FinishedStepText + FFinishedStep;
    if (step.empty()) return;
    if (IBoosterWindow* window = Window()) window->AddLine(step);
    WriteMessage(step, true);
    if (!CreatedMoks1) return;
    if (IBoosterWindow* window = Window()) window->AddLine(LeftoverAdvice);
    WriteMessage(LeftoverAdvice, true);
}

void TRiveZuruzid::PrepareRun() {
    FAttemptFailures.clear();
    HeldSeconds.reset();
    HeldLine.clear();
    FStepBarPosition = 0;
    FRunningStep.clear();
    FFinishedStep.clear();
    IBoosterWindow* window = Window();
    if (!window) return;
    window->SetBarPosition(0);
    window->ClearPane();
    window->RepaintWindow();
    User = window->UserText();
    Password = window->PasswordText();
}

void TRiveZuruzid::ReportError(const std::string& Text, const std::vector<std::string>& Causes) {
    IBoosterWindow* window = Window();
    if (!window) {
        WriteMessage(Text, true);
        return;
    }
    window->SetBarPosition(window->BarMaximum());
    window->AddLine("Fehler: " + Text);
    // The causes stand in the box itself: in the pane they may be scrolled out of sight.
    std::string box = Text;
    for (const std::string& cause : Causes) box += "\r\n" + cause;
    window->ShowErrorBox(box);
}

void TRiveZuruzid::ReportFailure(const std::string& Text, const std::string& Cause,
                                 const std::string& Advice) {
    // The files get the failure when it happens, not when the operator closes its box.
    WriteMessage(Text, true);
    WriteMessage(Cause, true);
    if (!Advice.empty()) WriteMessage(Advice, true);
    if (IBoosterWindow* window = Window()) {
        window->SetBarPosition(window->BarMaximum());
        window->AddLine("Fehler: " + Text);
        window->AddLine("        " + Cause);
        if (!Advice.empty()) window->AddLine(Advice);
        window->ShowErrorBox(Text + "\r\n" + Cause + (Advice.empty() ? "" : "\r\n" + Advice));
    }
}

void TRiveZuruzid::Disconnect() {
    if (Connection) Connection->Close();
    ReplaceConnection(nullptr);
    Extender.reset();
}

bool TRiveZuruzid::TryConnect(const std::string& ConnectionString) {
    IBoosterWindow* window = Window();
    if (window) {
        window->AddLine("Versuche zu verbinden:");
        window->AddLine(MaskConnectionStringPassword(ConnectionString));
    }
    try {
        CheckCancelled();
        // No SQL login has an empty name; handed on, the driver would try another kind of
        // login (FreeTDS: Kerberos as the operating-system user) before sa has had its turn.
        if (IsSqlLoginWithoutUser(ConnectionString)) throw Exception(EmptyUserText);
        Extender = std::make_unique<TDBExtender>(Connection.get(), ConnectionString, LoginTimeout);
        Connection->Open("", "");
        if (window) {
            window->AddLine("");
            window->AddLine("Verbunden");
            window->AddLine("");
        }
        return true;
    } catch (const std::exception& E) {
        Extender.reset();
        // A cancelled login is no failed attempt: the cascade ends here.
        if (FCancelled) throw ECancelled();
        const std::string text = messageOf(E);
        WriteMessage(text, true);
        FAttemptFailures.push_back(text);
        if (window) {
            window->AddLine("");
            window->AddLine(text);
            window->AddLine("");
        }
        return false;
    }
}

// Whether Text is a credential in the stored form that booster-crypt writes.
bool TRiveZuruzid::isStoredForm(const std::string& Text) const {
    if (Text.empty()) return false;
    try {
        TCryptDecrypt decipher(CryptKey);
        decipher.Decrypt(Text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool TRiveZuruzid::Connect(int& Attempt) {
    bool connected = false;
    if (!Driver)
        Driver = CreateOdbcDriver(OdbcSettings());
    auto connection = std::make_unique<TADOConnection>(Driver);
    connection->LoginPrompt = false;
    ReplaceConnection(std::move(connection));
    try {
        if ((!User.empty() || !Password.empty()) && Attempt < 2) {
            // A credential in its stored form goes only into the deciphered attempt: sent as
            // it is stored it would fail, and leave a failed login in the server's audit and
            // in both files on every run.
            if (Attempt < 1 && !isStoredForm(User) && !isStoredForm(Password)) {
                connected = TryConnect(LoginConnectionString(Server, {TLogin::SqlServer, User, Password}));
                if (connected) Attempt = 1;
            }
            if (!connected) {
                std::string user;
                std::string password;
                try {
                    TCryptDecrypt decipher(CryptKey);
                    user = decipher.Decrypt(User);
                    password = decipher.Decrypt(Password);
                } catch (const std::exception&) {
                    // A value not in the stored form is tried as empty.
                }
                connected = TryConnect(LoginConnectionString(Server, {TLogin::SqlServer, user, password}));
                if (connected) Attempt = 2;
            }
        }
        if (!connected && Attempt < 3) {
            connected = TryConnect(LoginConnectionString(Server, {TLogin::SqlServer, "sa", AdminPassword}));
            if (connected) Attempt = 3;
        }
        bool triedSspi = false;
        if (!connected && Attempt < 4) {
            triedSspi = true;
            connected = TryConnect(LoginConnectionString(Server, {TLogin::WindowsSspi, {}, {}}));
            if (connected) Attempt = 4;
        }
        if (!connected && Attempt < 5) {
            connected = TryConnect(LoginConnectionString(Server, {TLogin::WindowsTrue, {}, {}, triedSspi}));
            if (connected) Attempt = 5;
        }
    } catch (const std::exception&) {
        // Ends the cascade with the result that stands.
    }
    return connected;
}

bool TRiveZuruzid::RunStep(TADOQuery& Query, const std::string& Sql, const std::function<void()>& Sending) {
    CheckCancelled();
    // From here a cancel ends this step: the connection fails it even before it is sent.
    FRunningStep = Sql;
    // The pane shows the batch before it is sent, so that it names the one that runs.
    if (IBoosterWindow* window = Window()) {
        FStepBarPosition = window->BarPosition() + 1;
        window->SetBarPosition(FStepBarPosition);
        window->RepaintBar();
        window->AddLine("");
        window->AddLine(Sql);
        window->AddLine("");
    }
    Query.SetSQL(Sql);
    try {
        if (Sending) Sending();
        Query.ExecSQL();
    } catch (...) {
        // A step that failed by itself is over; only a cancelled one is named.
        if (!FCancelled) FRunningStep.clear();
        throw;
    }
    FFinishedStep = std::exchange(FRunningStep, std::string());
    return true;
}

void TRiveZuruzid::TakeRunLockFor(TADOQuery& Query) {
    CheckCancelled();
    FRunningStep = RunLockStatement();
    const TRunLock lock = TakeRunLock(Query);
    FFinishedStep = std::exchange(FRunningStep, std::string());
    if (!lock.Granted()) throw Exception(RunLockRefusal(lock));
}

void TRiveZuruzid::Restructure(TADOQuery& Query) {
    // Before anything is read that the batches rely on: a second run, or a repair, waits
    // outside until this one has ended.
    TakeRunLockFor(Query);
    CheckCancelled();
    FRunningStep = MoksPathQuery;
    Query.SetSQL(MoksPathQuery);
    Query.Open();
    FFinishedStep = std::exchange(FRunningStep, std::string());
    const std::string path = MoksFolder(Query.FieldAsString("filename"));
    CheckCancelled();
    FRunningStep = ModelHandoverQuery;
    const TModelHandover handover = ReadModelHandover(Query);
    FFinishedStep = std::exchange(FRunningStep, std::string());
    CheckCancelled();
    FRunningStep = KeyCollationQuery;
    const std::string keyCollation = ReadKeyCollation(Query);
    FFinishedStep = std::exchange(FRunningStep, std::string());
    if (OnlineSetting()) {
        RestructureOnline(Query, path, handover, keyCollation);
        return;
    }
    // Made before the first batch runs, so that a collation it refuses leaves the server as it was.
    const std::vector<std::string> batches =
        RestructureBatches(path, CopyLockTimeoutSetting(), handover, SwitchLockTimeoutSetting(), keyCollation);
    using TClock = std::chrono::steady_clock;
    TClock::time_point heldFrom;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        FSwitchOverRunning = i == SwitchOverBatchIndex;
        if (i == CopyBatchIndex) {
            // The copy's lock holds the application's table from here to the switch-over's commit.
            heldFrom = TClock::now();
            std::unique_ptr<TCopyWatch> watch;
            RunStep(Query, batches[i], [&] { watch = WatchCopy(); });
            if (watch) watch->Done();
        } else {
            RunStep(Query, batches[i]);
        }
        if (i == SwitchOverBatchIndex) {
            HeldSeconds = std::chrono::duration<double>(TClock::now() - heldFrom).count();
            HeldLine = NormalRunHeldLine(*HeldSeconds);
        }
        FSwitchOverRunning = false;
        // From the first batch on, a failure leaves moks_1 behind.
        CreatedMoks1 = true;
    }
}

std::unique_ptr<TCopyWatch> TRiveZuruzid::WatchCopy() {
    IBoosterWindow* const window = Window();
    std::ostream* const terminal = !window && Platform::StandardErrorIsTerminal() ? &std::cerr : nullptr;
    if ((!window && !terminal) || !Connection) return nullptr;
    // The copy's step has its position on the bar; the copy fills the steps after it.
    const TCopyProgressView view(window, FStepBarPosition, CopyBarSteps - 1, terminal);
    try {
        return std::make_unique<TCopyWatch>(
            std::make_unique<TCatalogueCounter>(Driver, Connection->ConnectionString(), LoginTimeout), view,
            ProgressInterval);
    } catch (const std::exception&) {
        // No thread to spare: the copy runs unwatched, as it did before it was watched.
        return nullptr;
    }
}

void TRiveZuruzid::Execute() {
    // Unattended, nobody reads the window: the scheduler's own log (the journal, the Task
    // Scheduler's history) gets the outcome from standard error.
    const bool unattended = AutoStart;
    FOutcomeLines.clear();
    FCollectOutcome = unattended;
    // Told to stop (systemd's stop or its time-out, Ctrl+C), an unattended run ends as
    // "Abbrechen" ends it: the transaction rolls back and both files say so.
    if (unattended) Platform::WatchStopRequests([this] { Cancel(); });
    RunOnce();
    if (unattended) Platform::StopWatchingStopRequests();
    FCollectOutcome = false;
    if (!unattended) return;
    if (RunFailed) {
        for (const std::string& line : FOutcomeLines) std::cerr << line << '\n';
    } else {
        // A person at a terminal learns what the application felt; a log gets the outcome only.
        if (!HeldLine.empty() && Platform::StandardErrorIsTerminal()) std::cerr << HeldLine << '\n';
        std::cerr << SucceededText << '\n';
    }
    std::cerr.flush();
}

void TRiveZuruzid::WriteMessage(const std::string& Text, bool AlsoError) {
    TExport::WriteMessage(Text, AlsoError);
    if (AlsoError && FCollectOutcome) FOutcomeLines.push_back(Text);
}

void TRiveZuruzid::RunOnce() {
    PrepareRun();
    IBoosterWindow* const window = Window();
    IBoosterWindow::TCursorId savedCursor = 0;
    if (window) {
        savedCursor = window->CurrentCursor();
        window->ShowWaitCursor();
    }
    TADOQuery* query = nullptr;
    int attempt = 0;
    int lastAttempt = 0;
    // Restores the cursor on every way out, after the login scope below has let go.
    struct CursorRestore {
        IBoosterWindow* window;
        IBoosterWindow::TCursorId cursor;
        ~CursorRestore() {
            if (window) window->RestoreCursor(cursor);
        }
    } cursorRestore{window, savedCursor};
    TLoginScope scope{*this, query};

    RunFailed = true;
    CreatedMoks1 = false;
    if (!Connect(attempt)) {
        if (FCancelled)
            ReportCancel();
        else
            ReportError(ConnectFailedText, FAttemptFailures);
        return;
    }
    try {
        query = Extender->QueryFactory().GetQuery();
        if (window) {
            window->AddLine("Änderung der Datenbank moks gestartet!");
            window->SetBarMaximum(RunBarMaximum);
        }
        for (;;) {
            lastAttempt = attempt;
            try {
                RunStep(*query, LoginProofStatement);
                break;
            } catch (const std::exception& E) {
                if (FCancelled) throw;
                const std::string text = messageOf(E);
                Extender->ReleaseQuery(query);
                query = nullptr;
                Disconnect();
                Connect(attempt);
                if (attempt == lastAttempt) throw Exception(text);
                query = Extender->QueryFactory().GetQuery();
            }
        }
        Restructure(*query);
        if (window) {
            window->SetBarPosition(window->BarMaximum());
            if (!HeldLine.empty()) window->AddLine(HeldLine);
            window->AddLine(SucceededText);
        }
        RunFailed = false;
    } catch (const std::exception& E) {
        if (FCancelled) {
            ReportCancel();
            return;
        }
        const std::string text = messageOf(E);
        const bool switchLockTimedOut = FSwitchOverRunning && IsLockTimeout(E);
        FSwitchOverRunning = false;
        // A failure may leave the transaction open (a compile error is not undone by
        // XACT_ABORT): dropping the connection rolls it back before the box waits for the
        // operator, so moks is not held locked meanwhile.
        if (query && Extender) Extender->ReleaseQuery(query);
        query = nullptr;
        Disconnect();
        std::string advice = CreatedMoks1 ? LeftoverAdvice : "";
        if (switchLockTimedOut)
            advice = (OnlineSetting() ? OnlineSwitchLockAdvice : SwitchLockAdvice)(SwitchLockTimeoutSetting()) +
                     (advice.empty() ? "" : " " + advice);
        ReportFailure(ChangeFailedText, text, advice);
    }
}
