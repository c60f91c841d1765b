// Texts of the two path switches.
#pragma once

inline constexpr char cSwitchSystemPath[] = "SystemPath";
inline constexpr char cSwitchPrivatePath[] = "PrivatePath";
inline constexpr char cOptionsPath[] = "c:\\win";
inline constexpr char sDescriptionSystemPath[] =
    "Dieser Schalter dient um den Systempfad zu setzen.";
inline constexpr char sDescriptionPrivatePath[] =
    "Dieser Schalter dient um den Privatpfad zu setzen.";
