// /Undo+: the way back to a plain table, taken only on proof and in one transaction.
#include "job/Undo.h"

#include <chrono>
#include <exception>
#include <iostream>

#include "job/Check.h"
#include "job/Leftover.h"
#include "job/RunLock.h"
#include "job/Script.h"
#include "job/Switches.h"
#include "platform/TextCase.h"
#include "data/ADODB.h"
#include "errors/Exception.h"
#include "log/uLog.h"
#include "platform/Platform.h"

namespace {

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

// What was granted on the synonym: "keine" or "GRANT SELECT an moksuser, ...".
std::string grantsText(const std::vector<TObjectGrant>& Grants) {
    if (Grants.empty()) return "keine";
    std::string text;
    for (const TObjectGrant& grant : Grants)
        text += (text.empty() ? "" : ", ") + grant.State + " " + grant.Permission + " an " + grant.Grantee;
    return text;
}

}  // namespace

void TBoosterUndo::Execute() {
    int attempt = 0;
    TADOQuery* query = nullptr;
    TLoginScope scope{*this, query};
    const bool script = !ScriptFile.empty();
    query = LogInAndProve(attempt, script ? ScriptFailedText : UndoFailedText);
    if (!query) {
        std::cerr << (script ? ScriptFailedText : UndoFailedText) << '\n';
        if (LoginProofCause.empty()) {
            std::cerr << "  " << ConnectFailedText << '\n';
            for (const std::string& cause : AttemptFailures()) std::cerr << "  " << cause << '\n';
        } else {
            std::cerr << "  " << LoginProofCause << '\n';
        }
        // A script that could not be written ends as the run's script does.
        ExitCode = script ? 1 : CheckObstacleExitCode;
        return;
    }
    Undo(*query);
}

void TBoosterUndo::Refuse(const std::string& Text) {
    WriteMessage(Text, true);
    std::cerr << Text << '\n';
    ExitCode = CheckObstacleExitCode;
}

void TBoosterUndo::Undo(TADOQuery& Query) {
    const bool script = !ScriptFile.empty();
    TUndoState found;
    try {
        // The proof never waits long for a lock: one held for long is a finding.
        Query.SetSQL(LookingLockWaitStatement);
        Query.ExecSQL();
        // The script changes nothing and so takes no lock: it only reads.
        if (!script) {
            const TRunLock lock = TakeRunLock(Query);
            if (!lock.Granted()) {
                Refuse("Nichts zurückgenommen: " + RunLockRefusal(lock));
                return;
            }
        }
        found = FindUndoState(Query);
    } catch (const std::exception& E) {
        const std::string reason = IsLockTimeout(E)
                                       ? "ein Lauf oder eine andere Sitzung hält moks_1 oder TBLPROTOKOLLSUMMENWT "
                                         "gesperrt (eine Sperre blieb länger als " +
                                             std::to_string(LookingLockWaitSeconds) + " s bestehen)"
                                       : messageOf(E);
        Refuse("Nichts zurückgenommen: ob moks das Ergebnis eines Laufs ist, ließ sich nicht prüfen (" + reason +
               ").");
        return;
    }
    if (!found.Possible()) {
        Refuse("Nichts zurückgenommen: " + found.Reason + ".");
        return;
    }
    const std::vector<std::string> batches =
        UndoBatches(found.Grants, CopyLockTimeoutSetting(), SwitchLockTimeoutSetting(), found.KeyCollation);
    if (script) {
        WriteUndoScript(batches);
        return;
    }
    Say("Rücknahme gestartet: " + found.Reason + "; Rechte auf dem Synonym: " + grantsText(found.Grants) + ".");
    std::string rows;
    try {
        rows = TakeBack(Query, batches);
    } catch (const std::exception& E) {
        // Dropping the connection rolls back what XACT_ABORT may have left open.
        Disconnect();
        WriteMessage(UndoFailedText, true);
        std::cerr << UndoFailedText << '\n';
        WriteMessage(messageOf(E), true);
        std::cerr << messageOf(E) << '\n';
        Refuse(UndoRolledBackText);
        return;
    }
    Say("Zurückgenommen: moks.dbo.TBLPROTOKOLLSUMMENWT ist wieder eine Tabelle mit " + rows +
        " Zeilen, ihrem Primärschlüssel und den beiden Indizes des Laufs; Rechte wie auf dem Synonym: " +
        grantsText(found.Grants) + ".");
    ExitCode = 0;
    DropMoks1(Query);
}

std::string TBoosterUndo::TakeBack(TADOQuery& Query, const std::vector<std::string>& Batches) {
    std::string locked;
    for (const std::string& batch : Batches) {
        Query.SetSQL(batch);
        const bool first = &batch == &Batches.front();
        if (first || batch == UndoCountBatch) {
            Query.Open();
            const std::string rows = TrimBlanks(Query.FieldAsString("N"));
            if (first) {
                locked = rows;
            } else if (rows != locked) {
                // Never expected under the lock; a commit would lose rows.
                throw Exception("Die neue Tabelle hat " + rows + " Zeilen, moks_1.dbo.TBLPROTOKOLLSUMMENWT_1 " +
                                locked + ": nicht jede Zeile wurde kopiert.");
            }
        } else {
            Query.ExecSQL();
        }
    }
    return locked;
}

void TBoosterUndo::DropMoks1(TADOQuery& Query) {
    try {
        Query.SetSQL(UndoDropMoks1Statement);
        Query.ExecSQL();
    } catch (const std::exception& E) {
        // moks has its table already; an empty moks_1 with the run's mark is /Repair+'s.
        const std::string text = "Die Datenbank moks_1 ließ sich nicht entfernen (" + messageOf(E) +
                                 "): sie ist leer und blockiert einen neuen Lauf, bis /Repair+ sie entfernt.";
        WriteMessage(text, true);
        std::cerr << text << '\n';
        return;
    }
    Say("Entfernt: die Datenbank moks_1; ein Lauf kann moks wieder umbauen.");
}

void TBoosterUndo::WriteUndoScript(const std::vector<std::string>& Batches) {
    TScriptHeader header;
    header.Version = Platform::ApplicationTitle() + " " + GetVersion();
    header.Server = Server;
    header.Date = LogTimeStamp(std::chrono::system_clock::now());
    const std::string text = UndoScript(header, Batches);
    std::string reason;
    if (Modes.ScriptToStdout()) {
        std::cout << text << std::flush;
        if (!std::cout) reason = "standard output refused the text";
    } else {
        reason = Platform::WriteWholeFile(ScriptFile, Platform::ToSystemText(text));
    }
    if (!reason.empty()) {
        const std::string failed = "Das Skript wurde nicht geschrieben: " + ScriptFile + ": " + reason;
        WriteMessage(failed, true);
        std::cerr << failed << '\n';
        ExitCode = 1;
        return;
    }
    if (!Modes.ScriptToStdout()) Say("Skript geschrieben: " + ScriptFile);
    ExitCode = 0;
}
