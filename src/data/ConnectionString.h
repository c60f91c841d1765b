// Connection strings: the OLE DB form the program builds, its ODBC translation, quoting and
// the password mask used wherever a connection string is shown or traced.
#pragma once

#include <string>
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

// Where the ODBC driver comes from; read from the settings by the caller.
struct TOdbcSettings {
    std::string Driver;   // the ODBC driver name ("FreeTDS", "SQL Server")
    std::string Options;  // appended to the ODBC string as written, for driver keys
};

// The default ODBC driver name of this platform.
std::string DefaultOdbcDriver();

// The protocol version FreeTDS is asked for unless the options name one ("TDS_Version=..."):
// every SQL Server since 2012 speaks it, and a pinned version keeps the driver from probing
// others, which can make one login wait several times its time-out.
inline constexpr const char* DefaultFreeTdsVersion = "7.4";

// Translates an OLE DB connection string to the driver's ODBC string, values in braces.
// For FreeTDS it adds ClientCharset=UTF-8 and TDS_Version=DefaultFreeTdsVersion unless the
// options hold a TDS_Version. FreeTDS knows no "}}" inside braces: for it a value holding "}" is written unbraced, and
// refused when it also holds ";" or starts or ends with a blank or "{". Raises
// EDatabaseError on a malformed string or a key that has no ODBC meaning here.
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
