// The usage text and the version line.
#include "program/Usage.h"

#include <sstream>

#include "job/uExport.h"
#include "job/uRiveZuruzid.h"
#include "platform/Platform.h"
#include "platform/TextCase.h"
#include "switches/uProgramSwitch.h"

namespace {

constexpr std::size_t LineWidth = 79;

// Text broken at blanks into lines of at most LineWidth characters (a longer word stands
// alone), each line starting with Indent.
std::string wrapped(const std::string& Text, const std::string& Indent) {
    std::istringstream words(Text);
    std::string result, line, word;
    while (words >> word) {
        if (!line.empty() && Indent.size() + line.size() + 1 + word.size() > LineWidth) {
            result += Indent + line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) result += Indent + line + "\n";
    return result;
}

// The sample values a switch registers are Windows paths; elsewhere the text shows the
// platform's own.
std::string sampleValues(const std::string& Options) {
#ifdef _WIN32
    return Options;
#else
    if (Options == "c:\\win") return "/ordner/";
    if (Options == "win32.ini") return "datei.ini";
    return Options;
#endif
}

// One registered switch: name and section on the first line, values and default on the
// next, the description last. The INI file's default is the name of the file really read: on
// a file system that tells letter case apart that is the program file's name, not the title's.
void writeSwitch(std::ostream& Out, const TRegistration& Registration, const sofProgramSwitch& Switches) {
    std::string defaultValue = Registration.Default;
    if (SameText(Registration.Key, "/INIFILE")) defaultValue = Switches.IniSource->FileName;
    Out << "  " << Registration.Key.substr(1) << "  [" << Registration.Section << "]\n";
    Out << "      Werte: " << (Registration.Options.empty() ? "-" : sampleValues(Registration.Options))
        << "   Vorgabe: " << (defaultValue.empty() ? "(keine)" : defaultValue) << "\n";
    Out << wrapped(Registration.Description, "      ");
}

std::string offWhen(bool Used) { return Used ? "" : "   (ausgeschaltet)"; }

void writePlaces(std::ostream& Out, const sofProgramSwitch& Switches) {
    Out << "Einstellungen, die schwächste zuerst (eine spätere Quelle gilt vor einer früheren):\n";
    Out << "  Registry-Schlüssel  HKEY_CURRENT_USER" << Switches.RegistrySource->KeyPath
        << "<ABSCHNITT>" << offWhen(Switches.UseRegistry) << "\n";
#ifndef _WIN32
    const std::string registryFile = Platform::RegistryFilePath();
    Out << "  Registry-Datei      "
        << (registryFile.empty() ? "(keine: HOME ist nicht gesetzt)" : registryFile)
        << "\n                      (ein Export des Windows-Registrierungs-Editors; "
           "KUMB_REGISTRY nennt einen anderen)\n";
#endif
    Out << "  Gemeinsame INI      " << Switches.CommonIniSource->Folder
        << Switches.CommonIniSource->FileName << offWhen(Switches.UseCommonIni) << "\n";
    Out << "  Programm-INI        " << Switches.IniSource->Folder << Switches.IniSource->FileName
        << offWhen(Switches.UseIni) << "\n";
    Out << "  Kommandozeile       /Name=Wert, /Name+, /Name-, /[ABSCHNITT].Name=Wert"
        << offWhen(Switches.UseCommandLine) << "\n";
    Out << "                      (Check, Script, Repair und Undo gelten nur hier)\n";
    const std::string report = ReportFileSetting();
    Out << "Berichtsdatei         " << report << "\n";
    Out << "Fehlerdatei           " << Platform::ChangeFileExt(report, ".err") << "\n";
}

}  // namespace

TUsageRequest UsageRequestOf(const std::vector<std::string>& Arguments) {
    for (const std::string& argument : Arguments) {
        if (argument == "/?" || argument == "-h" || argument == "--help") return TUsageRequest::Help;
        if (argument == "--version") return TUsageRequest::Version;
    }
    return TUsageRequest::None;
}

std::string VersionLine() { return Platform::ApplicationTitle() + " v" + VersionNumber; }

std::string UsageText() {
    sofProgramSwitch& switches = ProgramSwitch();
    const std::string program = Platform::ExtractFileName(Platform::ProgramPath());
    std::ostringstream out;
    out << VersionLine() << ": baut die SQL-Server-Datenbank moks um, damit sie schneller läuft.\n\n";
    out << "Aufruf: " << program << " [/Schalter=Wert ...]\n";
    out << "        " << program << " --help | -h | /?      dieser Text\n";
    out << "        " << program << " --version             Titel und Version\n\n";
    out << "Betriebsarten:\n";
    out << "  Fenster          ohne /AutoStart+: das Fenster \"Mok's Booster\" für einen Bediener\n";
    out << "                   (braucht eine Anzeige und das Fenstermodul neben dem Programm)\n";
    out << "  unbeaufsichtigt  /AutoStart+ mit Destination und [DATA] Server: der Lauf ohne\n";
    out << "                   Fenster, für geplante Läufe; Exitcode 0, nach einem gescheiterten\n";
    out << "                   Lauf FailureExitCode\n";
    out << "  Prüfen           /Check+ mit [DATA] Server: was einem Lauf im Weg steht, ohne etwas\n";
    out << "                   zu ändern; Exitcode 0, wenn ein Lauf durchginge, sonst 3\n";
    out << "  Skript           /Script=DATEI mit [DATA] Server: jeder Batch eines Laufs, durch\n";
    out << "                   GO-Zeilen getrennt, in DATEI (STDOUT: Standardausgabe), ohne etwas\n";
    out << "                   zu ändern; Exitcode 1, wenn es nicht geht\n";
    out << "  Aufräumen        /Repair+ mit [DATA] Server: entfernt moks_1, wenn es nachweislich\n";
    out << "                   ein gescheiterter Lauf zurückließ, sonst nichts; Exitcode 0, wenn\n";
    out << "                   ein Lauf danach möglich ist, sonst 3\n";
    out << "  Zurücknehmen     /Undo+ mit [DATA] Server: macht TBLPROTOKOLLSUMMENWT in moks nach\n";
    out << "                   einem gelungenen Lauf wieder zur Tabelle und entfernt moks_1, sonst\n";
    out << "                   nichts; Exitcode 0, wenn moks danach eine Tabelle hat, sonst 3;\n";
    out << "                   mit /Script=DATEI nur die Batches der Rücknahme\n";
    out << "  Check, Script, Repair und Undo gelten nur auf der Kommandozeile.\n\n";
    out << "Schalter (/Name=Wert, /Name+, /Name-, /[ABSCHNITT].Name=Wert):\n";
    for (const TRegistration& registration : switches.Registrations) writeSwitch(out, registration, switches);
    out << "\n";
    writePlaces(out, switches);
    return out.str();
}
