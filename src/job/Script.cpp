// The script of a run, written so that an administrator can read it or run it with the usual
// SQL Server tools.
#include "job/Script.h"

#include <iterator>
#include <utility>

#include "job/uRiveZuruzid.h"
#include "data/DBExtender.h"

namespace {

const char* const Eol = "\r\n";

// A value inside a comment line: a line break would end the comment and turn the rest into SQL.
std::string commentText(const std::string& Text) {
    std::string result = Text;
    for (char& c : result)
        if (c == '\r' || c == '\n') c = ' ';
    return result;
}

}  // namespace

std::vector<std::string> RunBatches(const std::string& Folder, int CopyLockSeconds,
                                    const TModelHandover& Handover, int SwitchLockSeconds,
                                    const std::string& KeyCollation) {
    std::vector<std::string> batches(std::begin(SessionSettings), std::end(SessionSettings));
    batches.push_back(LoginProofStatement);
    batches.push_back(MoksPathQuery);
    batches.push_back(ModelHandoverQuery);
    batches.push_back(KeyCollationQuery);
    for (std::string& batch : RestructureBatches(Folder, CopyLockSeconds, Handover, SwitchLockSeconds, KeyCollation))
        batches.push_back(std::move(batch));
    return batches;
}

std::string BoosterScript(const TScriptHeader& Header, const std::vector<std::string>& Batches) {
    std::string script;
    auto comment = [&](const std::string& text) { script += "-- " + commentText(text) + Eol; };
    comment("Mok's Booster, " + Header.Version + ": die Batches eines Laufs; beim Schreiben wurde "
            "nichts geändert.");
    comment("Server: " + Header.Server);
    comment("Anmeldung: " + Header.Login);
    comment("Datum: " + Header.Date);
    comment("Ordner von moks: " + Header.Folder);
    comment("Nach den Einstellungen der Sitzung prüft ein Lauf die Anmeldung und liest den Ordner "
            "von moks, was moksuser in model besitzt, und die Sortierfolge von NAEHRWERTCD; die übrigen "
            "Batches ändern den Server.");
    comment("Von der Kopie bis zum letzten Batch ist alles eine Transaktion, die ein Fehler "
            "zurückrollt.");
    comment("Beim ersten Fehler anhalten (sqlcmd -b): liefe das Skript nach einer gescheiterten "
            "Kopie weiter, löschte es die alte Tabelle.");
    for (const std::string& batch : Batches) script += batch + Eol + "GO" + Eol;
    return script;
}


std::string UndoScript(const TScriptHeader& Header, const std::vector<std::string>& Batches) {
    std::string script;
    auto comment = [&](const std::string& text) { script += "-- " + commentText(text) + Eol; };
    comment("Mok's Booster, " + Header.Version + ": die Batches einer Rücknahme (/Undo+); beim "
            "Schreiben wurde nichts geändert.");
    comment("Server: " + Header.Server);
    comment("Datum: " + Header.Date);
    comment("moks.dbo.TBLPROTOKOLLSUMMENWT wird wieder eine Tabelle mit den Zeilen von "
            "moks_1.dbo.TBLPROTOKOLLSUMMENWT_1, ihrem Schlüssel, ihren Indizes und den Rechten des "
            "Synonyms; alles bis COMMIT ist eine Transaktion.");
    comment("Beim ersten Fehler anhalten (sqlcmd -b): das Ende der Verbindung rollt dann alles "
            "zurück. Beide Zeilenzahlen (N) müssen gleich sein.");
    comment("Danach: " + std::string("use master; DROP DATABASE moks_1;"));
    for (const std::string& batch : Batches) script += batch + Eol + "GO" + Eol;
    return script;
}
