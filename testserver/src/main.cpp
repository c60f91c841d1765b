// moks-testserver: a small SQL Server stand-in speaking TDS on 127.0.0.1, for tests and the demo.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "Faults.h"
#include "engine/Engine.h"
#include "tds/Server.h"

namespace {

// The signal handler writes a byte to the write end, and the server loop gets the read end, so a
// stop reaches the loop through the only work the handler does.
int stopPipe[2] = {-1, -1};

void onSignal(int) {
    const char b = 1;
    // The byte's value carries nothing, and the write's result is discarded.
    [[maybe_unused]] auto ignored = ::write(stopPipe[1], &b, 1);
}

// The problem and the full usage go to stderr and the process exits with status 2; being noreturn
// lets parseTdsLevel and parseEncryption end without a return.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "moks-testserver: " << problem << "\n"
              << "usage: moks-testserver --data DIR [--port N] [--login NAME:PASSWORD[:ROLE]]... [--moks-rows N]\n"
                 "                       [--moks-file PATH] [--fail TEXT=NUMBER:MESSAGE]... [--drop TEXT]\n"
                 "                       [--mute-login] [--slow TEXT=SECONDS]... [--version X.Y.Z.W] [--moks-shape SHAPE]\n"
                 "                       [--no-moksuser] [--deny PERMISSION]... [--log-batches FILE]\n"
                 "                       [--moks-collation NAME] [--moks-extra app-user|trigger|foreign-key]...\n"
                 "                       [--model-user NAME]... [--model-user-owns schema|role|member|grant]...\n"
                 "                       [--edition N] [--moks-data-file PATH]... [--volume PATH=MB]...\n"
                 "                       [--tds-version 7.1|7.2|7.3|7.4] [--encryption none|login|forced] [--log-logins FILE]\n"
                 "                       [--certificate FILE --key FILE]\n";
    std::exit(2);
}

// The server a protocol level stands for: its LOGINACK version and the product version it reports.
struct TdsLevel {
    // The text --tds-version must match exactly, e.g. "7.4".
    const char* name;
    // Sent as the LOGINACK version and compared in main to choose the default encryption.
    std::uint32_t version;
    const char* product;
};
// main's default level is the last entry, 7.4.
constexpr TdsLevel kTdsLevels[] = {
    {"7.1", 0x71000001u, "8.0.2039.0"},     // SQL Server 2000
    {"7.2", 0x72090002u, "9.0.5000.0"},     // SQL Server 2005
    {"7.3", 0x730B0003u, "10.50.6000.34"},  // SQL Server 2008 R2
    {"7.4", 0x74000004u, "16.0.1000.6"},    // SQL Server 2012 and later
};

const TdsLevel& parseTdsLevel(const std::string& v) {
    // Exact, case-sensitive match: "7.10" or " 7.4" goes to usage.
    for (const TdsLevel& level : kTdsLevels) {
        if (v == level.name) return level;
    }
    usage("--tds-version needs 7.1, 7.2, 7.3 or 7.4");
}

testserver::Encryption parseEncryption(const std::string& v) {
    // Case-sensitive: "None" goes to usage.
    if (v == "none") return testserver::Encryption::None;
    if (v == "login") return testserver::Encryption::Login;
    if (v == "forced") return testserver::Encryption::Forced;
    usage("--encryption needs none, login or forced");
}

}  // namespace

int main(int argc, char** argv) {
    testserver::EngineOptions engineOptions;
    testserver::ServerOptions serverOptions;
    testserver::Faults faults;
    const TdsLevel* level = &kTdsLevels[3];
    bool versionGiven = false;
    bool encryptionGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Takes the next argument and advances i past it, so the loop does not read it as a flag;
        // a flag given last goes to usage.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--data") {
            engineOptions.dataDir = value();
        } else if (arg == "--port") {
            const std::string v = value();
            char* end = nullptr;
            const long port = std::strtol(v.c_str(), &end, 10);
            // The whole text must be digits (end at the terminator) and within range; 0 is
            // accepted, and the port listen() returns is what gets printed.
            if (v.empty() || *end || port < 0 || port > 65535) usage("--port needs a number from 0 to 65535");
            serverOptions.port = static_cast<int>(port);
        } else if (arg == "--login") {
            const std::string v = value();
            const auto colon = v.find(':');
            if (colon == std::string::npos || colon == 0) usage("--login needs NAME:PASSWORD");
            // A trailing ":sysadmin", ":dbcreator" or ":public" names the login's server role
            // (default sysadmin; public: none beyond it).
            std::string password = v.substr(colon + 1);
            std::string role = "sysadmin";
            // Each suffix is tried in order on the password as it shrinks: "sa:pw:dbcreator" gives
            // password "pw" and role dbcreator, "sa:pw:public" gives an empty role, and "u:a:b"
            // keeps password "a:b" with sysadmin.
            for (const char* r : {"sysadmin", "dbcreator", "public"}) {
                const std::string suffix = std::string(":") + r;
                if (password.size() >= suffix.size() && password.compare(password.size() - suffix.size(), suffix.size(), suffix) == 0) {
                    password.erase(password.size() - suffix.size());
                    role = std::string(r) == "public" ? "" : r;
                }
            }
            std::string name = v.substr(0, colon);
            serverOptions.logins.emplace_back(name, password);
            engineOptions.logins.push_back(name);
            // Server roles are keyed by the lower-cased name, while both login lists keep the name
            // as given.
            for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            engineOptions.serverRoles[name] = role;
        } else if (arg == "--moks-rows") {
            const std::string v = value();
            char* end = nullptr;
            const long long rows = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || *end || rows < 0) usage("--moks-rows needs a number of rows");
            engineOptions.moksRows = rows;
        } else if (arg == "--copy-slice") {
            const std::string v = value();
            char* end = nullptr;
            const long long rows = std::strtoll(v.c_str(), &end, 10);
            // At least one row, unlike --moks-rows, which accepts 0.
            if (v.empty() || *end || rows < 1) usage("--copy-slice needs a number of rows above 0");
            engineOptions.copySliceRows = rows;
        } else if (arg == "--moks-file") {
            engineOptions.moksFile = value();
        } else if (arg == "--moks-data-file") {
            engineOptions.moksDataFiles.push_back(value());
        } else if (arg == "--volume") {
            const std::string v = value();
            // The last '=' splits, so a path may hold '=': "/mnt/a=b=500" gives path "/mnt/a=b"
            // and 500 MB; an empty path or a size with trailing text goes to usage.
            const auto equals = v.rfind('=');
            char* end = nullptr;
            const long long free = equals == std::string::npos ? -1 : std::strtoll(v.c_str() + equals + 1, &end, 10);
            if (equals == std::string::npos || equals == 0 || free < 0 || *end) usage("--volume needs PATH=MB");
            engineOptions.volumes.push_back({v.substr(0, equals), free});
        } else if (testserver::Faults::isOption(arg)) {
            try {
                faults.add(arg, value());
            } catch (const std::invalid_argument& e) {
                usage(e.what());
            }
        } else if (arg == "--mute-login") {
            serverOptions.muteLogin = true;
        } else if (arg == "--version") {
            engineOptions.productVersion = value();
            versionGiven = true;
            // Only the first character is checked to be a digit.
            if (engineOptions.productVersion.empty() || !std::isdigit(static_cast<unsigned char>(engineOptions.productVersion[0])))
                usage("--version needs a version such as 16.0.1000.6");
        } else if (arg == "--moks-shape") {
            engineOptions.moksShape = value();
            if (engineOptions.moksShape != "extra-column" && engineOptions.moksShape != "duplicates" &&
                engineOptions.moksShape != "wide-code")
                usage("--moks-shape needs extra-column, duplicates or wide-code");
        } else if (arg == "--moks-collation") {
            const std::string v = value();
            // Only letters, digits and underscores pass.
            if (v.empty() || v.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
                usage("--moks-collation needs a collation name such as Latin1_General_CI_AS");
            engineOptions.moksCollation = v;
        } else if (arg == "--moks-extra") {
            const std::string v = value();
            if (v != "app-user" && v != "trigger" && v != "foreign-key") usage("--moks-extra needs app-user, trigger or foreign-key");
            engineOptions.moksExtras.push_back(v);
        } else if (arg == "--no-moksuser") {
            engineOptions.moksLogin = false;
        } else if (arg == "--deny") {
            engineOptions.deniedPermissions.push_back(value());
        } else if (arg == "--model-user") {
            engineOptions.modelUsers.push_back(value());
        } else if (arg == "--model-user-owns") {
            const std::string v = value();
            if (v != "schema" && v != "role" && v != "member" && v != "grant")
                usage("--model-user-owns needs schema, role, member or grant");
            engineOptions.modelUserOwns.push_back(v);
        } else if (arg == "--edition") {
            const std::string v = value();
            char* end = nullptr;
            const long edition = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || edition < 1 || edition > 12) usage("--edition needs a number such as 3 (Enterprise) or 5 (Azure SQL Database)");
            engineOptions.engineEdition = static_cast<int>(edition);
        } else if (arg == "--log-batches") {
            serverOptions.batchLog = value();
        } else if (arg == "--tds-version") {
            level = &parseTdsLevel(value());
        } else if (arg == "--encryption") {
            serverOptions.encryption = parseEncryption(value());
            encryptionGiven = true;
        } else if (arg == "--certificate") {
            serverOptions.certificateFile = value();
        } else if (arg == "--key") {
            serverOptions.keyFile = value();
        } else if (arg == "--log-logins") {
            serverOptions.loginLog = value();
        } else {
            usage("unknown argument '" + arg + "'");
        }
    }
    if (engineOptions.dataDir.empty()) usage("--data DIR is required");
    if (serverOptions.certificateFile.empty() != serverOptions.keyFile.empty())
        usage("--certificate and --key go together");
    // A certificate clashes only with an explicit --encryption none; without --encryption it is
    // accepted.
    if (!serverOptions.certificateFile.empty() && encryptionGiven && serverOptions.encryption == testserver::Encryption::None)
        usage("--certificate needs encryption (not --encryption none)");
    engineOptions.faults = faults;
    serverOptions.faults = faults;
    serverOptions.tdsVersion = level->version;
    // The reported product version follows the TDS level unless --version was given: --tds-version
    // 7.2 alone reports 9.0.5000.0.
    if (!versionGiven) engineOptions.productVersion = level->product;
    serverOptions.productVersion = engineOptions.productVersion;
    // SQL Server 2000 made no certificate of its own; every later one does. One given to it
    // lets it encrypt.
    if (!encryptionGiven && level->version < 0x72000000u && serverOptions.certificateFile.empty()) serverOptions.encryption = testserver::Encryption::None;

    // The pipe exists before the handlers are set, so the handler never writes to -1.
    if (::pipe(stopPipe) != 0) {
        std::perror("moks-testserver: pipe");
        return 1;
    }
    // sa_flags stays zero and no signal is blocked during the handler.
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    // Ignoring SIGPIPE makes a write to a closed client socket fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        testserver::Engine engine(engineOptions);
        testserver::TdsServer server(engine, serverOptions);
        const int port = server.listen();
        // endl flushes, so a process reading stdout sees the port at once.
        std::cout << "listening on 127.0.0.1:" << port << std::endl;
        // run is given the pipe's read end, where the signal handler's byte arrives.
        server.run(stopPipe[0]);
    } catch (const std::exception& e) {
        // Any standard exception from the engine or server setup or run ends with status 1.
        std::cerr << "moks-testserver: " << e.what() << "\n";
        return 1;
    }
    ::close(stopPipe[0]);
    ::close(stopPipe[1]);
    return 0;
}
