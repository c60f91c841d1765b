// Connection strings: the OLE DB form the program builds, its ODBC translation, quoting and
// the password mask used wherever a connection string is shown or traced.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct TConnectionStringItem {
    std::string Key;    // as written, trimmed
    std::string Value;  // unquoted
    bool operator==(const TConnectionStringItem&) const = default;
};

// Splits an OLE DB connection string into its items: "Key=Value" separated by ";", blanks
// around keys and unquoted values dropped, a value in '...' or "..." taken literally with the
// enclosing quote doubled inside, "==" in a key for a literal "=". Raises EDatabaseError on a
// malformed string (no "=", unterminated quote, text after a closing quote).
std::vector<TConnectionStringItem> ParseOleDbConnectionString(const std::string& text);

// One login of the connection cascade: a SQL Server login with its user name and password, or
// Windows authentication in one of the two forms drivers know, the second with
// "Trusted_Connection=true" only when the cascade tried the first just before it.
struct TLogin {
    enum EKind { SqlServer, WindowsSspi, WindowsTrue };
    EKind Kind = SqlServer;
    std::string User;
    std::string Password;
    bool TrustedConnection = false;
};

// The OLE DB connection string that logs in to master on Server (a host, "host,port" or
// "host\instance") with Login; every value quoted as the OLE DB form requires.
std::string LoginConnectionString(const std::string& Server, const TLogin& Login);

// The value as it must be written into an OLE DB connection string: ordinary values
// unchanged; a value holding ";", "=", a quote, or leading or trailing blanks, or beginning
// with "{", is quoted.
std::string QuoteOleDbValue(const std::string& value);

// The ODBC form of a value: in braces, a "}" doubled.
std::string BraceOdbcValue(const std::string& value);

// How the session with the server is protected (the setting Encryption).
enum class EEncryption {
    // Not set: Required where the driver can refuse an unencrypted session (FreeTDS and
    // Microsoft's newer drivers); with Windows' "SQL Server" driver, that driver's own default.
    DriverDefault,
    // No password leaves unless the whole session is encrypted.
    Required,
    // Not required: the login encrypted when the server has a certificate, the rest only when
    // the server forces it, everything in the clear with a server that offers no encryption.
    // For a lab only.
    Off,
};

// The setting's value: "required" or "off", letter case and blanks ignored; an empty text is
// DriverDefault. False, Encryption unchanged, for anything else.
bool ParseEncryption(const std::string& text, EEncryption& encryption);

// The kinds of ODBC driver whose encryption keywords differ.
enum class EDriverKind {
    FreeTds,           // a name holding "FreeTDS"
    WindowsSqlServer,  // exactly "SQL Server": Windows' built-in driver, no TrustServerCertificate
    Microsoft,         // any other: "ODBC Driver 17/18 for SQL Server", "SQL Server Native Client"
};
EDriverKind DriverKindOf(const std::string& driver);

// Where the ODBC driver comes from and how the session is protected; read from the settings by
// the caller.
struct TOdbcSettings {
    TOdbcSettings() = default;
    TOdbcSettings(std::string driver, std::string options)
        : Driver(std::move(driver)), Options(std::move(options)) {}

    std::string Driver;   // the ODBC driver name ("FreeTDS", "SQL Server")
    std::string Options;  // appended to the ODBC string as written, for driver keys
    EEncryption Encryption = EEncryption::DriverDefault;
    // A PEM file with the CA that signed the server's certificate (or that certificate); empty
    // when the server is not verified. FreeTDS reads it from a freetds.conf section only (see
    // FreeTdsSection).
    std::string ServerCA;
};

// The keywords the settings' encryption adds to the ODBC string of their driver ("" for none):
//   FreeTDS:       Required "Encryption=require;", Off "Encryption=request;"
//   Microsoft:     Required "Encrypt=yes;TrustServerCertificate=yes;" (with a ServerCA
//                  "Encrypt=yes;TrustServerCertificate=no;"), Off "Encrypt=no;"
//   "SQL Server":  Required "Encrypt=yes;", DriverDefault and Off nothing
std::string EncryptionKeywords(const TOdbcSettings& settings);

// The first key of the ODBC options that the settings Encryption and ServerCA own (Encryption,
// Encrypt, TrustServerCertificate, Servername), as written; "" when there is none. Such a key
// would silently undo the setting, so it is refused.
std::string OdbcOptionsOwnedKey(const std::string& options);

// The freetds.conf section that checks the server's certificate, and the name the ODBC string
// gives it as Servername.
inline constexpr const char* FreeTdsSectionName = "moks-booster-server";
// The section for the server of the OLE DB string (a host, "host,port" or "host\instance"):
// host, port or instance, tds version, "encryption = require", "ca file" and
// "check certificate hostname = yes". Raises EDatabaseError for a value the file format cannot
// hold (a line break, "#" or ";").
std::string FreeTdsSection(const std::string& oledb, const TOdbcSettings& settings);

// Whether the ODBC string for these settings names a freetds.conf section instead of the
// server: FreeTDS with a ServerCA, where the platform lets the program give FreeTDS a file of
// its own (not on Windows).
bool UsesFreeTdsSection(const TOdbcSettings& settings);

// The default ODBC driver name of this platform.
std::string DefaultOdbcDriver();

// The protocol version FreeTDS is asked for unless the options name one ("TDS_Version=..."):
// every SQL Server since 2012 speaks it, and a pinned version keeps the driver from probing
// others, which can make one login wait several times its time-out.
inline constexpr const char* DefaultFreeTdsVersion = "7.4";

// Translates an OLE DB connection string to the driver's ODBC string, values in braces, with
// the EncryptionKeywords of the settings. For FreeTDS it adds ClientCharset=UTF-8 and
// TDS_Version=DefaultFreeTdsVersion unless the options hold a TDS_Version; where
// UsesFreeTdsSection, it names FreeTdsSectionName as SERVERNAME in place of SERVER. FreeTDS knows no "}}" inside braces: for it a value holding "}" is written unbraced, and
// refused when it also holds ";" or starts or ends with a blank or "{". Raises
// EDatabaseError on a malformed string, a key that has no ODBC meaning here, or options that
// name an OdbcOptionsOwnedKey.
std::string TranslateToOdbc(const std::string& oledb, const TOdbcSettings& settings);

// Whether the string asks for a SQL Server login without a user name (no Windows
// authentication and an empty or missing User ID). No such login exists, and a driver may
// silently turn it into another kind: FreeTDS tries Kerberos for an empty UID. False for a
// malformed string.
bool IsSqlLoginWithoutUser(const std::string& oledb);

// The text with the value of every password key (Password, PWD) replaced by "********" when
// it is not empty, whatever its length; everything else unchanged. Never raises; a malformed
// rest after a password key is masked whole.
std::string MaskConnectionStringPassword(const std::string& text);
