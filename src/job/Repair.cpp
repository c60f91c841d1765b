// /Repair+: the one step that makes a failed run repeatable, taken only on proof.
#include "job/Repair.h"

#include <exception>
#include <iostream>

#include "job/Leftover.h"
#include "data/ADODB.h"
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

void TBoosterRepair::Repair(TADOQuery& Query) {
    TMoks1Leftover leftover;
    try {
        // Its proof never waits long for a lock: a run that holds moks_1 is a finding.
        Query.SetSQL(LookingLockWaitStatement);
        Query.ExecSQL();
        leftover = FindMoks1Leftover(Query);
    } catch (const std::exception& E) {
        Refuse("Nichts entfernt: ob moks_1 der Rest eines gescheiterten Laufs ist, ließ sich nicht "
               "prüfen (" + messageOf(E) + ").");
        return;
    }
    if (!leftover.Exists) {
        Say("Nichts zu entfernen: die Datenbank moks_1 besteht nicht.");
        ExitCode = 0;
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
        Refuse(messageOf(E));
        return;
    }
    Say("Entfernt: die Datenbank moks_1 (" + joined(leftover.Files) +
        "), der Rest eines gescheiterten Laufs; ein Lauf kann wiederholt werden.");
    ExitCode = 0;
}
