// The record that the error dialog's "Speichern" appends to a log file; the same for every
// window toolkit. Built into each window module (the program itself never saves a record).
#pragma once

#include <string>

class EError;

// The heading of a detail list, in the dialog and in the saved record.
inline constexpr const char* ErrorDetailsHeading = "Details:";

// The record that saving appends for Error, with Stamp as its time stamp.
std::string ErrorRecord(const EError& Error, const std::string& Stamp);
