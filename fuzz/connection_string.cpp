// Connection strings from settings. Whatever Server, User and Password hold, the OLE DB
// string that the login cascade builds reads back as exactly its five keys with those
// values, and its ODBC translation, read as the driver reads it, has exactly the keys the
// program meant with the same values: no value breaks out of its quoting.
#include "data/ConnectionString.h"
#include "data/DataDriver.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <map>
#include <vector>

#include "FuzzSupport.h"
#include "platform/TextCase.h"

namespace {

// An ODBC connection string as a driver reads it: KEY=value pairs separated by ";", a value
// in braces runs to its closing brace ("}}" is a literal "}" unless the driver is FreeTDS,
// which ends the value at the first "}").
std::vector<std::pair<std::string, std::string>> readOdbc(const std::string& text,
                                                          bool freeTds) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t equals = text.find('=', pos);
        FUZZ_CHECK(equals != std::string::npos, "every ODBC item has a value: " + Printable(text));
        std::string key = text.substr(pos, equals - pos);
        pos = equals + 1;
        std::string value;
        if (pos < text.size() && text[pos] == '{') {
            ++pos;
            for (;;) {
                FUZZ_CHECK(pos < text.size(), "a braced value is closed: " + Printable(text));
                if (text[pos] == '}') {
                    if (!freeTds && pos + 1 < text.size() && text[pos + 1] == '}') {
                        value += '}';
                        pos += 2;
                        continue;
                    }
                    ++pos;
                    break;
                }
                value += text[pos++];
            }
            FUZZ_CHECK(pos == text.size() || text[pos] == ';',
                       "a braced value ends its item: " + Printable(text));
        } else {
            const std::size_t end = std::min(text.find(';', pos), text.size());
            value = text.substr(pos, end - pos);
            pos = end;
        }
        if (pos < text.size())
            ++pos; // ";"
        pairs.emplace_back(key, value);
    }
    return pairs;
}

const std::string Prefix =
    "Provider=SQLOLEDB.1;Persist Security Info=True;Initial Catalog=master;Data Source=";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string server = input.ConsumeRandomLengthString(40);
    const std::string user = input.ConsumeRandomLengthString(40);
    const std::string password = input.ConsumeRemainingBytesAsString();
    const std::string oledb = Prefix + QuoteOleDbValue(server) + ";User ID=" +
                              QuoteOleDbValue(user) + ";Password=" + QuoteOleDbValue(password);

    const std::vector<TConnectionStringItem> items = ParseOleDbConnectionString(oledb);
    const std::vector<TConnectionStringItem> meant{{"Provider", "SQLOLEDB.1"},
                                                   {"Persist Security Info", "True"},
                                                   {"Initial Catalog", "master"},
                                                   {"Data Source", server},
                                                   {"User ID", user},
                                                   {"Password", password}};
    FUZZ_CHECK(items == meant, "the OLE DB string reads back as built: " + Printable(oledb));

    const std::string masked = MaskConnectionStringPassword(oledb);
    FUZZ_CHECK(password.empty() || masked.find("Password=********") != std::string::npos,
               "the password is masked: " + Printable(masked));

    for (const char* driver : {"FreeTDS", "SQL Server"}) {
        const bool freeTds = std::string(driver) == "FreeTDS";
        std::string odbc;
        try {
            odbc = TranslateToOdbc(oledb, {driver, ""});
        } catch (const EDatabaseError&) {
            // Only a value FreeTDS cannot take is refused, and only for FreeTDS.
            FUZZ_CHECK(freeTds && (server + user + password).find('}') != std::string::npos,
                       std::string("refused for ") + driver + ": " + Printable(oledb));
            continue;
        }
        std::map<std::string, std::string> expected{{"DRIVER", driver}, {"SERVER", server},
                                                    {"DATABASE", "master"}, {"UID", user},
                                                    {"PWD", password}};
        if (freeTds) {
            expected["CLIENTCHARSET"] = "UTF-8";
            expected["TDS_VERSION"] = DefaultFreeTdsVersion;
            // No password leaves unless the session is encrypted.
            expected["ENCRYPTION"] = "require";
        }
        std::map<std::string, std::string> read;
        for (const auto& [key, value] : readOdbc(odbc, freeTds))
            FUZZ_CHECK(read.emplace(UpperCase(key), value).second,
                       "one item per key in " + Printable(odbc));
        FUZZ_CHECK(read == expected, std::string("the ODBC string for ") + driver +
                                         " has the keys meant: " + Printable(odbc));
    }
    return 0;
}
