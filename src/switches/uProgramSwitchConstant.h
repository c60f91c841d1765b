// Texts of the switch registry and of its ten standard switches.
#pragma once

// Sections and places.
inline constexpr char cDefaultSection[] = "PARAMETERS";
inline constexpr char cMacroSection[] = "MACROS";
inline constexpr char cRegistryBase[] = "\\Software\\KUMB\\";
inline constexpr char cCommonIniName[] = "COMMONS";
inline constexpr char cIniExtension[] = ".ini";

// Messages ("%s" is the switch name as passed).
inline constexpr char sDuplicateRegistration[] =
    "Mehrfache Registrierung des Schalters: %s ist nicht möglich!";
inline constexpr char sInvalidParameterFormat[] =
    "Format des Abschnittes und Parameters ist ungültig:";
inline constexpr char sIniSearchFailed[] = "Fehler während der Suche der INI Datei:";

// Names the location procedure reads.
inline constexpr char cLocationIniPath[] = "Inipath";
inline constexpr char cLocationIniFile[] = "Inifile";
inline constexpr char cLocationRegPath[] = "Regpath";

// The standard switches: name, options, default (where fixed) and description.
inline constexpr char cSwitchRegOff[] = "REGOFF";
inline constexpr char cSwitchIniOff[] = "INIOFF";
inline constexpr char cSwitchCommonIniOff[] = "COMMONINIOFF";
inline constexpr char cSwitchCmdOff[] = "CMDOFF";
inline constexpr char cSwitchRegPath[] = "REGPATH";
inline constexpr char cSwitchIniPath[] = "INIPATH";
inline constexpr char cSwitchIniFile[] = "INIFILE";
inline constexpr char cSwitchWriteIni[] = "WRITEINI";
inline constexpr char cSwitchWriteReg[] = "WRITEREG";
inline constexpr char cSwitchShowHidden[] = "SHOWHIDDEN";

inline constexpr char cOptionsOnOffSign[] = "+, -";
inline constexpr char cDefaultOnOffSign[] = "-";
inline constexpr char cOptionsRegPath[] = "\\Software\\KUMB";
inline constexpr char cOptionsIniPath[] = "c:\\win";
inline constexpr char cOptionsIniFile[] = "win32.ini";
inline constexpr char cOptionsWrite[] = "all, [Parameters], [Resources], ...";
inline constexpr char cDefaultWrite[] = "kein";
inline constexpr char cOptionsShowHidden[] = "on, off";
inline constexpr char cDefaultShowHidden[] = "off";

inline constexpr char sDescriptionRegOff[] =
    "Dieser Schalter schaltet das Auslesen aus der Registry ein oder aus.";
inline constexpr char sDescriptionIniOff[] =
    "Dieser Schalter schaltet das Auslesen aus der INI Datei ein oder aus.";
inline constexpr char sDescriptionCommonIniOff[] =
    "Dieser Schalter schaltet das Auslesen aus der Common INI Datei ein oder aus. Die Werte aus "
    "der Common INI Datei werden nur ausgelesen. Schreiben ist nicht möglich.";
inline constexpr char sDescriptionCmdOff[] =
    "Dieser Schalter schaltet das Auslesen aus der Kommandozeile ein oder aus.";
inline constexpr char sDescriptionRegPath[] = "Dieser Schalter setzt den Pfad der Registry.";
inline constexpr char sDescriptionIniPath[] = "Dieser Schalter setzt den Pfad der Ini Datei.";
inline constexpr char sDescriptionIniFile[] = "Dieser Schalter setzt den Namen der Ini Datei.";
inline constexpr char sDescriptionWriteIni[] =
    "Dieser Schalter aktiviert das Schreiben der registrierten Schalter in die Ini Datei. Danach "
    "terminiert sofort die Applikation.";
inline constexpr char sDescriptionWriteReg[] =
    "Dieser Schalter aktiviert das Schreiben der registrierten Schalter in die Registry. Danach "
    "terminiert sofort die Applikation.";
inline constexpr char sDescriptionShowHidden[] =
    "Dieser Schalter zeigt oder versteckt die Schalter, die mit der Prozedur RegisterHidden "
    "registriert sind.";
