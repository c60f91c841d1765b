// The settings Encryption and ServerCA in section DATA: read, refused when they cannot work,
// and what the check says of the protection they give.
#pragma once

#include <string>
#include <vector>

#include "data/ConnectionString.h"
#include "job/Check.h"

// The ODBC settings of the job's connections: OdbcDriver (default: the platform's), OdbcOptions,
// Encryption and ServerCA. Encryption holds DriverDefault when the text is not a value; see
// EncryptionSettingsProblem.
TOdbcSettings ReadOdbcSettings(std::string& EncryptionText);

// Why the settings cannot be used, as the line that refuses them before anything connects; ""
// when they can. EncryptionText is the setting as written.
std::string EncryptionSettingsProblem(const TOdbcSettings& Settings, const std::string& EncryptionText);

// The warnings of a check about how the session it logged in on is protected: encrypted but
// the server unverified (no ServerCA), a ServerCA the driver does not read itself, a driver
// that cannot refuse a downgrade, encryption switched off.
std::vector<TCheckFinding> EncryptionFindings(const TOdbcSettings& Settings);
