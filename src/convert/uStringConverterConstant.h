// The converters' message texts. They are the system's own texts and stay as they are.
#pragma once

inline constexpr const char* SConvertFailed = "Failed by converting the string:";
inline constexpr const char* SDeconvertFailed = "Failed by deconverting the string:";
inline constexpr const char* SWrongLength = "The input has a wrong length!";
inline constexpr const char* SInputEmpty = "The input my not be empty!";
inline constexpr const char* SNotHex = "The input is not hex!";
inline constexpr const char* SKeyEmpty = "The key my not be empty!";
inline constexpr const char* SSeparatorTooLong = "The separator may only be one character long!";
inline constexpr const char* SNoSeparator = "The word does not contain separator!";

// Carried with the texts above; no operation raises or shows them.
inline constexpr const char* SHexadecimal = "Hexadezimal:";
inline constexpr const char* SDecimal = "Dezimal:";
inline constexpr const char* SCryptography = "Kryptographie:";
inline constexpr const char* SEmpty = "";
inline constexpr const char* SNotDecimal = "The input is not decimal!";
inline constexpr const char* SSeparatorFalse = "The separator is false!";
