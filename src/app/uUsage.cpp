// The usage text and the version line.
#include "app/uUsage.h"

#include <sstream>

#include "app/uExport.h"
#include "app/uRiveZuruzid.h"
#include "platform/Platform.h"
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

// One registered switch: name and section on the first line, options and default on the
// next, the description last.
void writeSwitch(std::ostream& Out, const TRegistration& Registration) {
    Out << "  " << Registration.Key.substr(1) << "  [" << Registration.Section << "]\n";
    Out << "      Options: " << (Registration.Options.empty() ? "-" : Registration.Options)
        << "   Default: " << (Registration.Default.empty() ? "(none)" : Registration.Default)
        << "\n";
    Out << wrapped(Registration.Description, "      ");
}

std::string offWhen(bool Used) { return Used ? "" : "   (switched off)"; }

void writePlaces(std::ostream& Out, const sofProgramSwitch& Switches) {
    Out << "Settings, weakest first (a later source overrides an earlier one):\n";
    Out << "  registry key   HKEY_CURRENT_USER" << Switches.RegistrySource->KeyPath
        << "<SECTION>" << offWhen(Switches.UseRegistry) << "\n";
#ifndef _WIN32
    const std::string registryFile = Platform::RegistryFilePath();
    Out << "  registry file  " << (registryFile.empty() ? "(none: HOME is not set)" : registryFile)
        << "\n                 (an export of the Windows registry editor; KUMB_REGISTRY names another)\n";
#endif
    Out << "  common INI     " << Switches.CommonIniSource->Folder << Switches.CommonIniSource->FileName
        << offWhen(Switches.UseCommonIni) << "\n";
    Out << "  program INI    " << Switches.IniSource->Folder << Switches.IniSource->FileName
        << offWhen(Switches.UseIni) << "\n";
    Out << "  command line   /Name=Value, /Name+, /Name-, /[SECTION].Name=Value"
        << offWhen(Switches.UseCommandLine) << "\n";
    const std::string report = ReportFileSetting();
    Out << "Report file      " << report << "\n";
    Out << "Error file       " << Platform::ChangeFileExt(report, ".err") << "\n";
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
    out << VersionLine() << ": restructures the SQL Server database moks so that it runs faster.\n\n";
    out << "Usage: " << program << " [/Switch=Value ...]\n";
    out << "       " << program << " --help | -h | /?      this text\n";
    out << "       " << program << " --version             the title and the version\n\n";
    out << "Modes:\n";
    out << "  window       without /AutoStart+: the \"Mok's Booster\" window, for an operator\n";
    out << "               (needs a display and the window module beside the program)\n";
    out << "  unattended   /AutoStart+ with Destination and [DATA] Server: the run without a\n";
    out << "               window, for scheduled jobs; exit code 0 after every run\n";
    out << "  check        /Check+ with [DATA] Server: what stands in the way of a run, nothing\n";
    out << "               changed; exit code 0 when a run would go through, else 3\n";
    out << "  script       /Script=FILE with [DATA] Server: every batch a run sends, separated by\n";
    out << "               GO lines, to FILE (- standard output), nothing changed\n\n";
    out << "Switches (/Name=Value, /Name+, /Name-, /[SECTION].Name=Value):\n";
    for (const TRegistration& registration : switches.Registrations) writeSwitch(out, registration);
    out << "\n";
    writePlaces(out, switches);
    return out.str();
}
