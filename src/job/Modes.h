// The console modes a start asks for (Check, Script, Repair, Undo). They come from the command line
// alone: a mode left in a settings file would silently turn every scheduled run into another.
#pragma once

#include <string>
#include <vector>

// The value of Script that writes the script to standard output ("-" is the framework's "off").
inline constexpr const char* ScriptToStandardOutput = "STDOUT";

struct TBoosterModes {
    bool Check = false;
    bool Repair = false;
    bool Undo = false;
    // The file of /Script=FILE; empty when not given or switched off with /Script-.
    std::string ScriptFile;

    bool Any() const { return Check || Repair || Undo || !ScriptFile.empty(); }
    // How many modes were asked for at once; Script with Undo is one (the undo's script).
    int Count() const;
    bool ScriptToStdout() const;
};

// The modes as the command line gives them (not when the command line is switched off).
TBoosterModes BoosterModesFromCommandLine();

// Why the command line's mode switches cannot be taken as given; empty when they can. Check,
// Repair and Undo take + or -, Script a file name, STDOUT or -. A slip ("/Check", "/Check=1",
// "/Repair=yes") must never fall through to the run, which changes the database.
std::string ModeSwitchRefusal();

// Whether the process command line names AutoStart or a mode switch, whatever its value. Read
// from the command line itself, so that it answers even when the switches cannot be read.
bool CommandLineNamesUnattendedStart();

// The names of the mode switches that a settings file (the registry, COMMONS.ini or the program
// INI) names, in the order Check, Script, Repair, Undo.
std::vector<std::string> ModesNamedInSettingsFiles();

// The report line that says these modes were left alone; empty when Names is empty.
std::string ModesIgnoredText(const std::vector<std::string>& Names);
