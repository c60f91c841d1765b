// The console modes that change nothing: the check of a server and the script of a run.
#include "app/uBoosterPreview.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <fstream>
#include <iostream>
#include <system_error>

#include "app/uBoosterCheck.h"
#include "app/uBoosterScript.h"
#include "app/uBoosterSwitches.h"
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

std::string scriptSwitch() { return ProgramSwitch().GetSwitch("Script").AsString(); }

bool checkSwitch() { return ProgramSwitch().GetSwitch("Check").AsBoolean(); }

// Writes Text to Path ("-": standard output); the reason when that fails, else empty.
std::string writeText(const std::string& Path, const std::string& Text) {
    if (Path == "-") {
        std::cout << Text << std::flush;
        return std::cout ? std::string() : std::string("standard output refused the text");
    }
    errno = 0;
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    if (!file) return errno ? std::generic_category().message(errno) : "cannot be opened";
    file << Text;
    file.close();
    if (!file) return errno ? std::generic_category().message(errno) : "cannot be written";
    return std::string();
}

}  // namespace

bool TBoosterPreview::Requested() { return checkSwitch() || !scriptSwitch().empty(); }

int TBoosterPreview::Perform() {
    Init();
    Execute();
    return ExitCode;
}

void TBoosterPreview::CheckSettings() {
    Check = checkSwitch();
    ScriptFile = scriptSwitch();
    // Neither mode opens a window nor needs Destination; both need the server.
    AutoStart = false;
    TRiveZuruzid::CheckSettings();
    if (Check && !ScriptFile.empty()) {
        WriteMessage("Check und Script schließen einander aus: bitte nur eines angeben!", true);
        EndAtOnce(1);
    }
    if (Server.empty()) {
        WriteMessage("Servername muss in Abschnitt Data angegeben sein, wenn Check oder Script "
                     "erwünscht ist!",
                     true);
        EndAtOnce(1);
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

    query = LogInAndProve(attempt);
    if (!query) {
        if (Check) {
            const std::vector<TCheckFinding> findings{
                {true, "Keine Anmeldung gelang: ein Lauf scheitert ebenso – User, Password, "
                       "AdminPassword und Server prüfen"}};
            Say(findings.front().Line());
            Say(CheckVerdict(findings).Line());
            ExitCode = CheckObstacleExitCode;
        } else {
            std::cerr << ConnectFailedText << '\n';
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
    const std::vector<TCheckFinding> findings = CheckServer(Query, {Attempt, Server});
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
    try {
        Query.SetSQL("select suser_sname() as LoginName");
        Query.Open();
        login = Query.FieldAsString("LoginName");
        Query.SetSQL(MoksPathQuery);
        Query.Open();
        folder = MoksFolder(Query.FieldAsString("filename"));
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
    TScriptHeader header;
    header.Version = Platform::ApplicationTitle() + " " + GetVersion();
    header.Server = Server;
    header.Login = "Versuch " + std::to_string(Attempt) + " (" + LoginAttemptText(Attempt) +
                   ") als " + login;
    header.Date = LogTimeStamp(std::chrono::system_clock::now());
    header.Folder = folder;
    const std::string reason =
        writeText(ScriptFile, BoosterScript(header, RunBatches(folder, CopyLockTimeoutSetting())));
    if (!reason.empty()) {
        fail(ScriptFile + ": " + reason);
        return;
    }
    if (ScriptFile != "-") Say("Skript geschrieben: " + ScriptFile);
}
