// The console modes that change nothing: the check of a server and the script of a run.
#include "job/Preview.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "job/Check.h"
#include "job/EncryptionSettings.h"
#include "job/Modes.h"
#include "job/Script.h"
#include "job/Switches.h"
#include "data/ADODB.h"
#include "errors/Exception.h"
#include "log/uLog.h"
#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

namespace {

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

// Writes Text to Path (or to standard output) in the system's code page, as the tools of the
// system read a script; the reason when that fails, else empty.
std::string writeText(const std::string& Path, bool ToStdout, const std::string& Text) {
    if (ToStdout) {
        std::cout << Text << std::flush;
        return std::cout ? std::string() : std::string("standard output refused the text");
    }
    return Platform::WriteWholeFile(Path, Platform::ToSystemText(Text));
}

}  // namespace

bool TBoosterPreview::Requested() { return BoosterModesFromCommandLine().Any(); }

int TBoosterPreview::Perform() {
    Init();
    Execute();
    return ExitCode;
}

void TBoosterPreview::CheckSettings() {
    Modes = BoosterModesFromCommandLine();
    Check = Modes.Check;
    ScriptFile = Modes.ScriptFile;
    // No mode opens a window nor needs Destination; each needs the server.
    AutoStart = false;
    TRiveZuruzid::CheckSettings();
    if (Modes.Count() > 1) {
        RefuseSettings("Check, Script, Repair und Undo schließen einander aus (nur Script mit Undo "
                       "schreibt das Skript der Rücknahme): bitte nur eines angeben!");
    }
    if (ScriptFile == "+") {
        RefuseSettings(std::string("Script braucht einen Dateinamen (") + ScriptToStandardOutput +
                       " für die Standardausgabe)!");
    }
    if (Server.empty()) {
        RefuseSettings("Servername muss in Abschnitt Data angegeben sein, wenn Check, Script, "
                       "Repair oder Undo erwünscht ist!");
    }
}

void TBoosterPreview::Say(const std::string& Text) {
    WriteMessage(Text, false);
    std::cout << Text << '\n' << std::flush;
}

void TBoosterPreview::Execute() {
    int attempt = 0;
    TADOQuery* query = nullptr;
    TLoginScope scope{*this, query};

    query = LogInAndProve(attempt, Check ? CheckFailedText : ScriptFailedText);
    if (!query) {
        if (Check) {
            // A login that worked but could not be proved is no failed login.
            const std::vector<TCheckFinding> findings{
                LoginProofCause.empty()
                    ? TCheckFinding{true, "Keine Anmeldung gelang: ein Lauf scheitert ebenso – "
                                          "User, Password, AdminPassword und Server prüfen"}
                    : TCheckFinding{true, "Die Anmeldung gelang, doch use master scheiterte (" +
                                              LoginProofCause +
                                              "): ein Lauf scheitert ebenso – die Rechte der "
                                              "Anmeldung prüfen"}};
            Say(findings.front().Line());
            Say(CheckVerdict(findings).Line());
            ExitCode = CheckObstacleExitCode;
        } else {
            if (LoginProofCause.empty()) {
                std::cerr << ConnectFailedText << '\n';
                for (const std::string& cause : AttemptFailures()) std::cerr << "  " << cause << '\n';
            } else {
                std::cerr << ScriptFailedText << '\n' << "  " << LoginProofCause << '\n';
            }
            ExitCode = 1;
        }
        return;
    }
    if (Check)
        RunCheck(*query, attempt);
    else
        WriteScript(*query, attempt);
}

void TBoosterPreview::RunCheck(TADOQuery& Query, int Attempt) {
    std::vector<TCheckFinding> findings = EncryptionFindings(OdbcSettings());
    for (TCheckFinding& finding : CheckServer(Query, {Attempt, Server})) findings.push_back(std::move(finding));
    for (const TCheckFinding& finding : findings) Say(finding.Line());
    const TCheckFinding verdict = CheckVerdict(findings);
    Say(verdict.Line());
    ExitCode = verdict.Blocking ? CheckObstacleExitCode : 0;
}

void TBoosterPreview::WriteScript(TADOQuery& Query, int Attempt) {
    auto fail = [&](const std::string& reason) {
        const std::string text = "Das Skript wurde nicht geschrieben: " + reason;
        WriteMessage(text, true);
        std::cerr << text << '\n';
        ExitCode = 1;
    };
    std::string folder;
    std::string login;
    TModelHandover handover;
    std::string keyCollation;
    try {
        Query.SetSQL("select suser_sname() as LoginName");
        Query.Open();
        login = Query.FieldAsString("LoginName");
        Query.SetSQL(MoksPathQuery);
        Query.Open();
        folder = MoksFolder(Query.FieldAsString("filename"));
        handover = ReadModelHandover(Query);
        keyCollation = ReadKeyCollation(Query);
    } catch (const std::exception& E) {
        fail(messageOf(E));
        return;
    }
    // A line break inside the folder would put a line of its own into a batch, which the tools
    // might take for a GO; the run would send it unchanged.
    if (folder.find_first_of("\r\n") != std::string::npos) {
        fail("der Ordner von moks enthält einen Zeilenumbruch");
        return;
    }
    // A character the system's code page lacks would reach the script as "?", and the batches
    // would name another folder than a run's.
    if (!Platform::FitsSystemText(folder)) {
        fail("der Ordner von moks enthält Zeichen, die die Codepage des Systems nicht kennt");
        return;
    }
    TScriptHeader header;
    header.Version = Platform::ApplicationTitle() + " " + GetVersion();
    header.Server = Server;
    header.Login = "Versuch " + std::to_string(Attempt) + " (" + LoginAttemptText(Attempt) +
                   ") als " + login;
    header.Date = LogTimeStamp(std::chrono::system_clock::now());
    header.Folder = folder;
    std::vector<std::string> batches;
    try {
        batches = RunBatches(folder, CopyLockTimeoutSetting(), handover, SwitchLockTimeoutSetting(), keyCollation);
    } catch (const std::exception& E) {
        fail(messageOf(E));
        return;
    }
    const std::string reason = writeText(ScriptFile, Modes.ScriptToStdout(), BoosterScript(header, batches));
    if (!reason.empty()) {
        fail(ScriptFile + ": " + reason);
        return;
    }
    if (!Modes.ScriptToStdout()) Say("Skript geschrieben: " + ScriptFile);
}
