// Parsing, quoting, translating and masking connection strings.
#include "data/ConnectionString.h"

#include "data/DataDriver.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cctype>

namespace {

// The value between `open` and `close`, with every `close` inside it doubled: the quoting
// rule of both connection-string grammars.
std::string enclose(const std::string& value, char open, char close)
{
    std::string enclosed(1, open);
    for (char c : value) {
        if (c == close)
            enclosed += close;
        enclosed += c;
    }
    return enclosed + close;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string trim(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

[[noreturn]] void refuse(const std::string& why)
{
    throw EDatabaseError("Invalid connection string: " + why);
}

bool isTrue(const std::string& value)
{
    const std::string v = LowerCase(value);
    return v == "true" || v == "yes" || v == "sspi";
}

// FreeTDS 1.3 ends a braced value at its first "}" (it knows no "}}"). A value holding "}"
// goes to it unbraced where that reads back the same (no ";", no brace or blank at its
// ends); any other such value cannot be passed and is refused rather than cut.
std::string freeTdsValue(const std::string& key, const std::string& value)
{
    if (value.find('}') == std::string::npos)
        return BraceOdbcValue(value);
    if (value.find(';') != std::string::npos || value.front() == '{' || isBlank(value.front()) ||
        isBlank(value.back()))
        refuse("the value of \"" + key + "\" cannot be passed to the FreeTDS driver");
    return value;
}

// The keys of the options, trimmed and as written, in their order.
std::vector<std::string> optionKeys(const std::string& options)
{
    std::vector<std::string> keys;
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(';', start);
        if (end == std::string::npos)
            end = options.size();
        const std::string item = options.substr(start, end - start);
        const std::string key = trim(item.substr(0, item.find('=')));
        if (!key.empty())
            keys.push_back(key);
        start = end + 1;
    }
    return keys;
}

// True when the ODBC options text holds the key Key (letter case ignored).
bool optionsName(const std::string& options, const std::string& key)
{
    for (const std::string& written : optionKeys(options))
        if (LowerCase(written) == LowerCase(key))
            return true;
    return false;
}

// The server value of an OLE DB string (its Data Source or a synonym).
std::string dataSourceOf(const std::string& oledb)
{
    std::string server;
    for (const auto& item : ParseOleDbConnectionString(oledb)) {
        const std::string key = LowerCase(item.Key);
        if (key == "data source" || key == "server" || key == "address" || key == "addr" ||
            key == "network address")
            server = item.Value;
    }
    return server;
}

// A value as one line of freetds.conf holds it: the format has no quoting, and "#" or ";"
// begin a comment.
std::string confValue(const std::string& what, const std::string& value)
{
    if (trim(value).empty() || value.find_first_of("\r\n#;") != std::string::npos)
        refuse("the " + what + " \"" + value + "\" cannot be written to a freetds.conf section");
    return trim(value);
}

} // namespace

bool ParseEncryption(const std::string& text, EEncryption& encryption)
{
    const std::string value = LowerCase(trim(text));
    if (value.empty())
        encryption = EEncryption::DriverDefault;
    else if (value == "required")
        encryption = EEncryption::Required;
    else if (value == "off")
        encryption = EEncryption::Off;
    else
        return false;
    return true;
}

EDriverKind DriverKindOf(const std::string& driver)
{
    const std::string name = LowerCase(trim(driver));
    if (name.find("freetds") != std::string::npos)
        return EDriverKind::FreeTds;
    if (name == "sql server")
        return EDriverKind::WindowsSqlServer;
    return EDriverKind::Microsoft;
}

std::string EncryptionKeywords(const TOdbcSettings& settings)
{
    const bool off = settings.Encryption == EEncryption::Off;
    switch (DriverKindOf(settings.Driver)) {
    case EDriverKind::FreeTds:
        // FreeTDS's own "off" sends even the login in the clear to a server with a certificate,
        // and fails against one that forces encryption; "request" is the least it should do.
        return off ? "Encryption=request;" : "Encryption=require;";
    case EDriverKind::Microsoft:
        if (off)
            return "Encrypt=no;";
        // Without a trust anchor the server is not verified, but the session is encrypted
        // all the same; with one, the driver checks the certificate against it.
        return settings.ServerCA.empty() ? "Encrypt=yes;TrustServerCertificate=yes;"
                                         : "Encrypt=yes;TrustServerCertificate=no;";
    case EDriverKind::WindowsSqlServer:
        // This driver cannot trust a certificate Windows does not: asked to encrypt, it fails
        // on a server with only its fallback certificate, so only an explicit setting asks.
        return settings.Encryption == EEncryption::Required ? "Encrypt=yes;" : "";
    }
    return "";
}

std::string OdbcOptionsOwnedKey(const std::string& options)
{
    for (const std::string& key : optionKeys(options)) {
        const std::string lower = LowerCase(key);
        if (lower == "encryption" || lower == "encrypt" || lower == "trustservercertificate" ||
            lower == "servername")
            return key;
    }
    return "";
}

bool UsesFreeTdsSection(const TOdbcSettings& settings)
{
#ifdef _WIN32
    (void)settings;
    return false;
#else
    return !settings.ServerCA.empty() && DriverKindOf(settings.Driver) == EDriverKind::FreeTds;
#endif
}

std::string FreeTdsSection(const std::string& oledb, const TOdbcSettings& settings)
{
    std::string host = dataSourceOf(oledb);
    std::string where;
    if (const size_t comma = host.find(','); comma != std::string::npos) {
        where = "\tport = " + confValue("port", host.substr(comma + 1)) + "\n";
        host.erase(comma);
    } else if (const size_t slash = host.find('\\'); slash != std::string::npos) {
        where = "\tinstance = " + confValue("instance", host.substr(slash + 1)) + "\n";
        host.erase(slash);
    } else {
        where = "\tport = 1433\n";
    }
    std::string version = DefaultFreeTdsVersion;
    const std::string options = settings.Options;
    size_t start = 0;
    while (start < options.size()) {
        size_t end = options.find(';', start);
        if (end == std::string::npos)
            end = options.size();
        const std::string item = options.substr(start, end - start);
        const size_t equals = item.find('=');
        if (equals != std::string::npos && LowerCase(trim(item.substr(0, equals))) == "tds_version")
            version = trim(item.substr(equals + 1));
        start = end + 1;
    }
    return std::string("[") + FreeTdsSectionName + "]\n" +
           "\thost = " + confValue("server", host) + "\n" + where +
           "\ttds version = " + confValue("TDS version", version) + "\n" +
           "\tencryption = require\n" +
           "\tca file = " + confValue("ServerCA file", settings.ServerCA) + "\n" +
           "\tcheck certificate hostname = yes\n";
}

std::vector<TConnectionStringItem> ParseOleDbConnectionString(const std::string& text)
{
    std::vector<TConnectionStringItem> items;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        // The key runs to the first single "="; "==" is a literal "=".
        std::string key;
        bool haveEquals = false;
        while (pos < n) {
            const char c = text[pos];
            if (c == '=') {
                if (pos + 1 < n && text[pos + 1] == '=') {
                    key += '=';
                    pos += 2;
                    continue;
                }
                haveEquals = true;
                ++pos;
                break;
            }
            if (c == ';')
                break;
            key += c;
            ++pos;
        }
        key = trim(key);
        if (!haveEquals) {
            if (!key.empty())
                refuse("\"" + key + "\" has no value");
            ++pos;  // an empty item between two ";"
            continue;
        }
        if (key.empty())
            refuse("a value without a key");

        while (pos < n && isBlank(text[pos]))
            ++pos;
        std::string value;
        if (pos < n && (text[pos] == '"' || text[pos] == '\'')) {
            const char quote = text[pos++];
            bool closed = false;
            while (pos < n) {
                if (text[pos] == quote) {
                    if (pos + 1 < n && text[pos + 1] == quote) {
                        value += quote;
                        pos += 2;
                        continue;
                    }
                    closed = true;
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            if (!closed)
                refuse("the value of \"" + key + "\" has no closing quote");
            while (pos < n && isBlank(text[pos]))
                ++pos;
            if (pos < n && text[pos] != ';')
                refuse("text after the quoted value of \"" + key + "\"");
        } else {
            const size_t end = text.find(';', pos);
            value = trim(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
            pos = end == std::string::npos ? n : end;
        }
        if (pos < n && text[pos] == ';')
            ++pos;
        items.push_back(TConnectionStringItem{key, value});
    }
    return items;
}

std::string QuoteOleDbValue(const std::string& value)
{
    // A leading "{" would open a braced value for the password mask, which would then show
    // the rest of the string, the password included, as part of this value.
    const bool needsQuotes =
        value.find_first_of(";='\"") != std::string::npos ||
        (!value.empty() && (isBlank(value.front()) || isBlank(value.back()) || value.front() == '{'));
    if (!needsQuotes)
        return value;
    if (value.find('"') == std::string::npos)
        return "\"" + value + "\"";
    if (value.find('\'') == std::string::npos)
        return "'" + value + "'";
    return enclose(value, '"', '"');
}

std::string BraceOdbcValue(const std::string& value)
{
    return enclose(value, '{', '}');
}

std::string DefaultOdbcDriver()
{
#ifdef _WIN32
    return "SQL Server";
#else
    return "FreeTDS";
#endif
}

bool IsSqlLoginWithoutUser(const std::string& oledb)
{
    std::vector<TConnectionStringItem> items;
    try {
        items = ParseOleDbConnectionString(oledb);
    } catch (const EDatabaseError&) {
        return false;  // the driver refuses it with the reason
    }
    bool named = false;
    bool integrated = false;
    for (const auto& item : items) {
        const std::string key = LowerCase(item.Key);
        if (key == "user id" || key == "uid" || key == "user")
            named = !item.Value.empty();
        else if (key == "integrated security" || key == "trusted_connection")
            integrated = isTrue(item.Value);
    }
    return !integrated && !named;
}

std::string TranslateToOdbc(const std::string& oledb, const TOdbcSettings& settings)
{
    std::string server;
    std::string database;
    std::string user;
    std::string password;
    std::string app;
    std::string workstation;
    bool integrated = false;
    for (const auto& item : ParseOleDbConnectionString(oledb)) {
        const std::string key = LowerCase(item.Key);
        if (key == "provider" || key == "persist security info" || key == "connect timeout" ||
            key == "auto translate" || key == "packet size" || key == "use procedure for prepare")
            continue;  // OLE DB settings with no ODBC counterpart; time-outs are set directly
        if (key == "data source" || key == "server" || key == "address" || key == "addr" ||
            key == "network address")
            server = item.Value;
        else if (key == "initial catalog" || key == "database")
            database = item.Value;
        else if (key == "user id" || key == "uid" || key == "user")
            user = item.Value;
        else if (key == "password" || key == "pwd")
            password = item.Value;
        else if (key == "integrated security" || key == "trusted_connection")
            integrated = isTrue(item.Value);
        else if (key == "application name")
            app = item.Value;
        else if (key == "workstation id")
            workstation = item.Value;
        else
            refuse("the key \"" + item.Key + "\" is not supported");
    }
    if (trim(settings.Driver).empty())
        refuse("no ODBC driver is named");
    if (const std::string owned = OdbcOptionsOwnedKey(settings.Options); !owned.empty())
        refuse("the ODBC options name \"" + owned + "\", which the settings Encryption and ServerCA decide");

    const bool freeTds = LowerCase(settings.Driver).find("freetds") != std::string::npos;
    const auto value = [freeTds](const std::string& key, const std::string& text) {
        return freeTds ? freeTdsValue(key, text) : BraceOdbcValue(text);
    };
    std::string odbc = "DRIVER=" + BraceOdbcValue(trim(settings.Driver)) + ";";
    if (UsesFreeTdsSection(settings))
        odbc += std::string("SERVERNAME=") + FreeTdsSectionName + ";";
    else
        odbc += "SERVER=" + value("Data Source", server) + ";";
    if (!database.empty())
        odbc += "DATABASE=" + value("Initial Catalog", database) + ";";
    if (integrated)
        odbc += "Trusted_Connection=Yes;";
    else
        odbc += "UID=" + value("User ID", user) + ";PWD=" + value("Password", password) + ";";
    if (!app.empty())
        odbc += "APP=" + value("Application Name", app) + ";";
    if (!workstation.empty())
        odbc += "WSID=" + value("Workstation ID", workstation) + ";";
    const std::string options = trim(settings.Options);
    if (freeTds) {
        odbc += "ClientCharset=UTF-8;";
        if (!optionsName(options, "TDS_Version"))
            odbc += std::string("TDS_Version=") + DefaultFreeTdsVersion + ";";
    }
    odbc += EncryptionKeywords(settings);
    if (!options.empty()) {
        odbc += options;
        if (options.back() != ';')
            odbc += ';';
    }
    return odbc;
}

std::string MaskConnectionStringPassword(const std::string& text)
{
    static const std::string mask = "********";
    std::string out;
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        // Key up to "=" or ";" ("==" belongs to the key).
        size_t keyStart = pos;
        while (pos < n && text[pos] != ';') {
            if (text[pos] == '=') {
                if (pos + 1 < n && text[pos + 1] == '=') {
                    pos += 2;
                    continue;
                }
                break;
            }
            ++pos;
        }
        out.append(text, keyStart, pos - keyStart);
        if (pos >= n || text[pos] == ';') {
            if (pos < n)
                out += text[pos++];
            continue;
        }
        const std::string key = LowerCase(trim(text.substr(keyStart, pos - keyStart)));
        out += text[pos++];  // "="
        const bool secret = key == "password" || key == "pwd";

        // The value: quoted, braced or plain; an unterminated one runs to the end.
        size_t valueStart = pos;
        size_t lead = pos;
        while (lead < n && isBlank(text[lead]))
            ++lead;
        size_t valueEnd;
        if (lead < n && (text[lead] == '"' || text[lead] == '\'' || text[lead] == '{')) {
            const char open = text[lead];
            const char close = open == '{' ? '}' : open;
            size_t p = lead + 1;
            bool closed = false;
            while (p < n) {
                if (text[p] == close) {
                    if (p + 1 < n && text[p + 1] == close) {
                        p += 2;
                        continue;
                    }
                    closed = true;
                    ++p;
                    break;
                }
                ++p;
            }
            if (closed) {
                const size_t semi = text.find(';', p);
                valueEnd = semi == std::string::npos ? n : semi;
            } else {
                valueEnd = n;
            }
        } else {
            const size_t semi = text.find(';', pos);
            valueEnd = semi == std::string::npos ? n : semi;
        }
        const std::string value = text.substr(valueStart, valueEnd - valueStart);
        if (secret) {
            const std::string bare = trim(value);
            const bool empty = bare.empty() || bare == "\"\"" || bare == "''" || bare == "{}";
            out += empty ? value : mask;
        } else {
            out += value;
        }
        pos = valueEnd;
        if (pos < n)
            out += text[pos++];  // ";"
    }
    return out;
}

std::string LoginConnectionString(const std::string& Server, const TLogin& Login)
{
    std::string text = "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;"
                       "Data Source=" + QuoteOleDbValue(Server) + ";";
    switch (Login.Kind) {
    case TLogin::SqlServer:
        return text + "User ID=" + QuoteOleDbValue(Login.User) + ";Password=" +
               QuoteOleDbValue(Login.Password);
    case TLogin::WindowsSspi:
        return text + "Trusted_Connection=true;Integrated Security=SSPI;";
    case TLogin::WindowsTrue:
        return text + (Login.TrustedConnection ? "Trusted_Connection=true;" : "") +
               "Integrated Security=true;";
    }
    return text;
}
