// Which console mode a start asks for, read from the command line only.
#include "job/Modes.h"

#include <optional>

#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

namespace {

const char* const ModeNames[] = {"Check", "Script", "Repair", "Undo"};
const char* const ModeSection = "PARAMETERS";

// The raw value of Name in Source, as written (no macros: their values live in settings files).
std::string valueIn(TParameter& Source, const std::string& Name) {
    Source.Name = Name;
    Source.Section = ModeSection;
    return Source.GetValue();
}

std::string commandLineValue(const std::string& Name) {
    sofProgramSwitch& switches = ProgramSwitch();
    if (!switches.UseCommandLine || !switches.CommandSource) return std::string();
    return valueIn(*switches.CommandSource, Name);
}

// The value of Name in Source as written; nothing when Source does not name it.
std::optional<std::string> namedValueIn(TParameter& Source, const std::string& Name) {
    Source.Name = Name;
    Source.Section = ModeSection;
    return Source.FindItem();
}

// The refusal of a mode switch's value: Name, what was given and what it takes.
std::string refusal(const std::string& Name, const std::string& Value, const std::string& Takes) {
    return "Schalter " + Name + ": " + (Value.empty() ? std::string("ohne Wert") : "Wert \"" + Value + "\"") +
           " ungültig; erlaubt sind " + Takes + ". Es wurde nichts geändert.";
}

bool upperCaseEquals(const std::string& Text, const std::string& Upper) {
    if (Text.size() != Upper.size()) return false;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        const char c = Text[i] >= 'a' && Text[i] <= 'z' ? static_cast<char>(Text[i] - 'a' + 'A') : Text[i];
        if (c != Upper[i]) return false;
    }
    return true;
}

}  // namespace

int TBoosterModes::Count() const {
    const int script = ScriptFile.empty() || Undo ? 0 : 1;
    return (Check ? 1 : 0) + (Repair ? 1 : 0) + (Undo ? 1 : 0) + script;
}

bool TBoosterModes::ScriptToStdout() const {
    return upperCaseEquals(ScriptFile, ScriptToStandardOutput);
}

TBoosterModes BoosterModesFromCommandLine() {
    TBoosterModes modes;
    modes.Check = commandLineValue("Check") == "+";
    modes.Repair = commandLineValue("Repair") == "+";
    modes.Undo = commandLineValue("Undo") == "+";
    modes.ScriptFile = commandLineValue("Script");
    // "/Script-" is the framework's "off", never a file named "-".
    if (modes.ScriptFile == "-") modes.ScriptFile.clear();
    return modes;
}

std::string ModeSwitchRefusal() {
    sofProgramSwitch& switches = ProgramSwitch();
    if (!switches.UseCommandLine || !switches.CommandSource) return std::string();
    TParameter& commandLine = *switches.CommandSource;
    for (const char* name : {"Check", "Repair", "Undo"}) {
        const std::optional<std::string> value = namedValueIn(commandLine, name);
        if (value && *value != "+" && *value != "-")
            return refusal(name, *value, std::string("/") + name + "+ und /" + name + "-");
    }
    // "/Script+" is refused by the preview with its own text, in both files.
    if (namedValueIn(commandLine, "Script") == std::string())
        return refusal("Script", "", std::string("/Script=DATEI, /Script=") + ScriptToStandardOutput + " und /Script-");
    return std::string();
}

bool CommandLineNamesUnattendedStart() {
    TCommandParameter commandLine;
    commandLine.CommandLine = Platform::CommandLine();
    commandLine.Arguments = Platform::CommandArguments();
    commandLine.WholeArguments = Platform::ArgumentsAreWholeItems();
    for (const char* name : {"AutoStart", "Check", "Script", "Repair", "Undo"})
        if (namedValueIn(commandLine, name)) return true;
    return false;
}

std::vector<std::string> ModesNamedInSettingsFiles() {
    sofProgramSwitch& switches = ProgramSwitch();
    std::vector<TParameter*> sources;
    if (switches.UseRegistry && switches.RegistrySource) sources.push_back(switches.RegistrySource.get());
    if (switches.UseCommonIni && switches.CommonIniSource) sources.push_back(switches.CommonIniSource.get());
    if (switches.UseIni && switches.IniSource) sources.push_back(switches.IniSource.get());
    std::vector<std::string> named;
    for (const char* name : ModeNames) {
        for (TParameter* source : sources) {
            if (!valueIn(*source, name).empty()) {
                named.push_back(name);
                break;
            }
        }
    }
    return named;
}

std::string ModesIgnoredText(const std::vector<std::string>& Names) {
    if (Names.empty()) return std::string();
    std::string list;
    for (std::size_t i = 0; i < Names.size(); ++i)
        list += (i == 0 ? "" : i + 1 == Names.size() ? " und " : ", ") + Names[i];
    return list + (Names.size() == 1 ? " steht" : " stehen") +
           " in Registry oder INI-Datei und " + (Names.size() == 1 ? "bleibt" : "bleiben") +
           " unbeachtet: Check, Script, Repair und Undo gelten nur auf der Kommandozeile.";
}
