// /Repair+: the one step that makes a failed run repeatable, taken only on proof.
#include "job/Repair.h"

#include <exception>
#include <iostream>

#include "job/Leftover.h"
#include "job/OnlineRun.h"
#include "job/Switches.h"
#include "job/RunLock.h"
#include "data/ADODB.h"
#include "data/DataDriver.h"
#include "errors/Exception.h"

namespace {

std::string messageOf(const std::exception& E) {
    if (const auto* general = dynamic_cast<const Exception*>(&E)) return general->Message;
    return E.what();
}

std::string joined(const std::vector<std::string>& Items) {
    std::string text;
    for (const std::string& item : Items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

}  // namespace

void TBoosterRepair::Execute() {
    int attempt = 0;
    TADOQuery* query = nullptr;
    TLoginScope scope{*this, query};
    query = LogInAndProve(attempt, RepairFailedText);
    if (!query) {
        std::cerr << RepairFailedText << '\n';
        if (LoginProofCause.empty()) {
            std::cerr << "  " << ConnectFailedText << '\n';
            for (const std::string& cause : AttemptFailures()) std::cerr << "  " << cause << '\n';
        } else {
            std::cerr << "  " << LoginProofCause << '\n';
        }
        ExitCode = CheckObstacleExitCode;
        return;
    }
    Repair(*query);
}

void TBoosterRepair::Refuse(const std::string& Text) {
    WriteMessage(Text, true);
    std::cerr << Text << '\n';
    ExitCode = CheckObstacleExitCode;
}

// Sysadmin, or db_owner of moks_1: a login that cannot see into moks_1 would take it for empty.
bool TBoosterRepair::MayRemoveMoks1(TADOQuery& Query) {
    Query.SetSQL("select is_srvrolemember('sysadmin') as Sysadmin");
    Query.Open();
    if (!Query.Eof() && Query.FieldAsString("Sysadmin").find('1') != std::string::npos) return true;
    try {
        Query.SetSQL("use moks_1; select is_member('db_owner') as Owner;");
        Query.Open();
        const bool owner = !Query.Eof() && Query.FieldAsString("Owner").find('1') != std::string::npos;
        Query.SetSQL("use master;");
        Query.ExecSQL();
        return owner;
    } catch (const std::exception& E) {
        // No user in moks_1: the login may not look into it, let alone remove it.
        if (HasServerError(E, 916)) return false;
        throw;
    }
}

bool TBoosterRepair::RemoveOnlineLeftover(TADOQuery& Query) {
    Query.SetSQL(OnlineLeftoverQuery());
    Query.Open();
    if (Query.Eof() || Query.FieldAsString("N").find_first_not_of("0 ") == std::string::npos) return true;
    try {
        Query.SetSQL(OnlineRemovalBatch(SwitchLockTimeoutSetting()));
        Query.ExecSQL();
    } catch (const std::exception& E) {
        Refuse("Nichts entfernt: Trigger und Änderungstabellen eines Online-Laufs in moks ließen sich nicht "
               "entfernen (" + messageOf(E) + ").");
        return false;
    }
    Say(std::string("Entfernt: der Trigger ") + OnlineTriggerName + " auf moks.dbo.TBLPROTOKOLLSUMMENWT und die "
        "Änderungstabellen " + OnlineChangeTable + " und " + OnlineApplyTable + " eines abgebrochenen Online-Laufs.");
    return true;
}

void TBoosterRepair::Repair(TADOQuery& Query) {
    TMoks1Leftover leftover;
    try {
        // Its proof never waits long for a lock: a run that holds moks_1 is a finding.
        Query.SetSQL(LookingLockWaitStatement);
        Query.ExecSQL();
        // Held from here to the DROP DATABASE, on this connection: no run starts in between,
        // and none that goes on is taken for a failed one.
        const TRunLock lock = TakeRunLock(Query);
        if (!lock.Granted()) {
            Refuse("Nichts entfernt: " + RunLockRefusal(lock));
            return;
        }
        // A killed online run left its trigger on the application's table, writing into a change
        // table: both go first, whatever becomes of moks_1.
        if (!RemoveOnlineLeftover(Query)) return;
        Query.SetSQL("select count(*) as N from sys.databases where name = 'moks_1'");
        Query.Open();
        if (Query.Eof() || Query.FieldAsString("N").find_first_not_of("0 ") == std::string::npos) {
            Say("Nichts zu entfernen: die Datenbank moks_1 besteht nicht.");
            ExitCode = 0;
            return;
        }
        if (!MayRemoveMoks1(Query)) {
            Refuse("Nichts entfernt: die Anmeldung ist weder sysadmin noch db_owner von moks_1 und kann "
                   "nicht prüfen, was moks_1 enthält – /Repair+ mit sa oder einer Anmeldung der Rolle "
                   "sysadmin wiederholen.");
            return;
        }
        if (!HasRunMark(Query)) {
            Refuse(std::string("Nichts entfernt: moks_1 trägt nicht die Marke eines Laufs dieses Programms "
                               "(erweiterte Eigenschaft ") + RunMarkName +
                   "); sie wurde von Hand oder von einem anderen Programm angelegt. " + DropByHandAdvice);
            return;
        }
        leftover = FindMoks1Leftover(Query);
    } catch (const std::exception& E) {
        Refuse("Nichts entfernt: ob moks_1 der Rest eines gescheiterten Laufs ist, ließ sich nicht "
               "prüfen (" + messageOf(E) + ").");
        return;
    }
    if (!leftover.Provable) {
        Refuse("Nichts entfernt: moks_1 ist nicht nachweislich der Rest eines gescheiterten Laufs, " +
               leftover.Reason + ".");
        return;
    }
    try {
        Query.SetSQL(DropMoks1Statement);
        Query.ExecSQL();
    } catch (const std::exception& E) {
        WriteMessage(RepairFailedText, true);
        std::cerr << RepairFailedText << '\n';
        // DROP DATABASE does not wait for the sessions that use the database: it refuses.
        if (HasServerError(E, 3702))
            Refuse("Nichts entfernt: moks_1 wird noch benutzt – eine andere Sitzung ist mit ihr verbunden "
                   "(3702). Diese Sitzungen beenden (sys.dm_exec_sessions, database_id = db_id('moks_1')) "
                   "und /Repair+ wiederholen.");
        else
            Refuse(messageOf(E));
        return;
    }
    Say("Entfernt: die Datenbank moks_1 (" + joined(leftover.Files) +
        "), der Rest eines gescheiterten Laufs; ein Lauf kann wiederholt werden.");
    ExitCode = 0;
}
