// The script of a run, written so that an administrator can read it or run it with the usual
// SQL Server tools.
#include "job/Script.h"

#include <iterator>
#include <utility>

#include "job/OnlineRun.h"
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
                                    const std::string& KeyCollation, bool Online) {
    std::vector<std::string> batches(std::begin(SessionSettings), std::end(SessionSettings));
    batches.push_back(LoginProofStatement);
    batches.push_back(MoksPathQuery);
    batches.push_back(ModelHandoverQuery);
    batches.push_back(KeyCollationQuery);
    if (Online) {
        // The search for a pair twice runs range by range; the ranges come from the server.
        batches.push_back(OnlineRangeQuery());
        std::string duplicates = DuplicateKeyQuery(KeyCollation, 0, 1);
        duplicates.replace(duplicates.find("between 0 and 1"), 15, "between <lo> and <Bound>");
        std::string bound = OnlineBoundQuery(0, OnlineDuplicateRows);
        bound.replace(bound.rfind(">= 0"), 4, ">= <lo>");
        batches.push_back("-- Für jeden Bereich ab lo = Low, solange lo <= High: Bound lesen, dann ein Paar suchen, "
                          "das doppelt vorkommt (eine Zeile: der Lauf lehnt ab und ändert nichts), lo = Bound + 1\r\n" +
                          bound + "\r\n" + duplicates);
        for (std::string& batch : OnlineScriptBatches(Folder, CopyLockSeconds, Handover, SwitchLockSeconds, KeyCollation))
            batches.push_back(std::move(batch));
        return batches;
    }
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
    if (Header.Online) {
        // The online run's loop depends on the server's answers: the script shows its statements.
        comment("Online-Lauf (/Online+): die Blöcke, ihre Grenzen und die Runden der festgehaltenen Schlüssel "
                "hängen von den Antworten des Servers ab; ihre Batches stehen als Vorlage mit <lo> und <Bound>, "
                "die Schleife in einer Kommentarzeile davor.");
        comment("Scheitert ein Batch nach dem Anlegen der Änderungstabellen, entfernt der letzte Batch Trigger "
                "und Änderungstabellen; moks behält seine Tabelle.");
    } else {
        comment("Von der Kopie bis zum letzten Batch ist alles eine Transaktion, die ein Fehler "
                "zurückrollt.");
        comment("Beim ersten Fehler anhalten (sqlcmd -b): liefe das Skript nach einer gescheiterten "
                "Kopie weiter, löschte es die alte Tabelle.");
    }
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
