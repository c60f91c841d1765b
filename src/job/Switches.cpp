// The booster's switches as the job reads them. Registering them changes no lookup: the job
// still asks for each value with its own default.
#include "job/Switches.h"

#include "job/uRiveZuruzid.h"
#include "convert/IntegerParser.h"
#include "data/ConnectionString.h"
#include "switches/uProgramSwitch.h"

#include <exception>
#include <string>

namespace {

struct TBoosterSwitch {
    const char* Name;
    const char* Section;
    const char* Options;
    const char* Default;
    const char* Description;
};

// A built-in secret is never printed: its default reads as this text.
const char* const HiddenDefault = "(eingebaut, nicht angezeigt)";

const TBoosterSwitch BoosterSwitches[] = {
    {"AutoStart", "PARAMETERS", "+, -", "-",
     "Dieser Schalter startet den unbeaufsichtigten Lauf ohne Fenster (+)."},
    {"Destination", "PARAMETERS", "Text", "",
     "Dieser Schalter muss im unbeaufsichtigten Lauf gesetzt sein."},
    {"Check", "PARAMETERS", "+, -", "-",
     "Dieser Schalter prüft den Server, ohne etwas zu ändern (+): Exitcode 0, wenn ein Lauf durchginge, sonst 3. Nur auf der Kommandozeile."},
    {"Script", "PARAMETERS", "Dateiname, STDOUT, -", "",
     "Dieser Schalter schreibt die Batches eines Laufs in diese Datei (STDOUT: in die Standardausgabe), ohne etwas zu ändern; - schaltet ihn aus. Nur auf der Kommandozeile."},
    {"Repair", "PARAMETERS", "+, -", "-",
     "Dieser Schalter entfernt moks_1, wenn es nachweislich der Rest eines gescheiterten Laufs ist (+), sonst ändert er nichts: Exitcode 0, wenn danach ein Lauf möglich ist, sonst 3. Nur auf der Kommandozeile."},
    {"Undo", "PARAMETERS", "+, -", "-",
     "Dieser Schalter macht TBLPROTOKOLLSUMMENWT in moks nach einem gelungenen Lauf wieder zur Tabelle und entfernt moks_1 (+), sonst ändert er nichts: Exitcode 0, wenn moks danach eine Tabelle hat, sonst 3; mit /Script=DATEI schreibt er nur die Batches. Nur auf der Kommandozeile."},
    {"FailureExitCode", "PARAMETERS", "0 bis 255", "0",
     "Dieser Schalter setzt den Exitcode eines unbeaufsichtigten Laufs, der scheitert (0 wie bisher)."},
    {"User", "PARAMETERS", "Text", "",
     "Dieser Schalter setzt den Benutzer der ersten Anmeldung (auch in gespeicherter Form)."},
    {"Password", "PARAMETERS", "Text", "",
     "Dieser Schalter setzt das Passwort der ersten Anmeldung (auch in gespeicherter Form)."},
    {"AdminPassword", "PARAMETERS", "Text", HiddenDefault,
     "Dieser Schalter setzt das Passwort der Anmeldung sa (dritter Versuch)."},
    {"CryptKey", "PARAMETERS", "Text", HiddenDefault,
     "Dieser Schalter setzt den Schlüssel der gespeicherten Form von User und Password."},
    {"ReportFile", "PARAMETERS", "Dateiname", "<Programmdatei>.rep",
     "Dieser Schalter setzt die Berichtsdatei; die Fehlerdatei hat denselben Namen mit .err."},
    {"Server", "DATA", "host, host,port, host\\instance", "",
     "Dieser Schalter setzt den Datenbankserver; im unbeaufsichtigten Lauf muss er gesetzt sein."},
    {"OdbcDriver", "DATA", "Treibername", nullptr,
     "Dieser Schalter setzt den Namen des ODBC Treibers."},
    {"OdbcOptions", "DATA", "Schlüssel=Wert;...", "",
     "Dieser Schalter hängt weitere Schlüssel an die Verbindungszeichenfolge des Treibers an."},
    {"Encryption", "DATA", "required, off", nullptr,
     "Dieser Schalter verlangt eine verschlüsselte Verbindung (required), ohne die kein Passwort gesendet wird; off schaltet das ab (unsicher, nur für ein Labor)."},
    {"ServerCA", "DATA", "Dateiname", "",
     "Dieser Schalter nennt eine PEM-Datei mit der Zertifizierungsstelle des Serverzertifikats (oder dem Zertifikat selbst); damit werden Zertifikat und Hostname geprüft."},
    {"LoginTimeout", "DATA", "Sekunden", nullptr,
     "Dieser Schalter setzt, wie viele Sekunden ein Anmeldeversuch dauern darf."},
    {"CopyLockTimeout", "DATA", "Sekunden", nullptr,
     "Dieser Schalter setzt, wie viele Sekunden die Kopie auf die Sperre von TBLPROTOKOLLSUMMENWT wartet; danach scheitert der Lauf mit dem Fehler 1222 des Servers."},
    {"SwitchLockTimeout", "DATA", "Sekunden", nullptr,
     "Dieser Schalter setzt, wie viele Sekunden die Umschaltung auf die Sperre wartet, mit der sie TBLPROTOKOLLSUMMENWT löscht; danach scheitert der Lauf mit dem Fehler 1222 des Servers und moks behält seine Tabelle."},
};

// The defaults that the job computes (nullptr in the table), as it computes them.
std::string computedDefault(const std::string& Name) {
    if (Name == "OdbcDriver") return DefaultOdbcDriver();
    if (Name == "LoginTimeout") return std::to_string(DefaultLoginTimeout);
    // Windows' built-in driver cannot encrypt without a certificate Windows trusts: there the
    // driver's own behaviour stays unless the setting asks.
    if (Name == "Encryption")
        return DriverKindOf(DefaultOdbcDriver()) == EDriverKind::WindowsSqlServer ? "" : "required";
    if (Name == "CopyLockTimeout") return std::to_string(DefaultCopyLockTimeout);
    if (Name == "SwitchLockTimeout") return std::to_string(DefaultSwitchLockTimeout);
    return "";
}

}  // namespace

void BoosterSwitchesModuleInitialize() {
    sofProgramSwitch& registry = ProgramSwitch();
    for (const TBoosterSwitch& booster : BoosterSwitches)
        registry.Register(booster.Name, booster.Options,
                          booster.Default ? booster.Default : computedDefault(booster.Name),
                          booster.Description, booster.Section);
}

void BoosterSwitchesModuleFinalize() {}

std::optional<int> WholeNumberIn(const std::string& Text, int Least, int Most) {
    int32_t value = 0;
    if (!TryParseInteger(Text, value) || value < Least || value > Most) return std::nullopt;
    return value;
}

int IntegerSetting(const std::string& Name, const std::string& Section, int Least, int Most, int Default) {
    try {
        return WholeNumberIn(ProgramSwitch().GetSwitch(Name, Section).AsString(), Least, Most).value_or(Default);
    } catch (const std::exception&) {
        return Default;
    }
}

int SwitchLockTimeoutSetting() {
    return IntegerSetting("SwitchLockTimeout", "DATA", 0, MaxCopyLockTimeout, DefaultSwitchLockTimeout);
}

int CopyLockTimeoutSetting() {
    return IntegerSetting("CopyLockTimeout", "DATA", 0, MaxCopyLockTimeout, DefaultCopyLockTimeout);
}
