// The listening socket and one thread per client connection speaking TDS 7.1 to 7.4.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Faults.h"
#include "engine/Engine.h"

namespace testserver {

class TlsContext;

// What the server does with TLS, as SQL Server's "Force Encryption" and certificate set it.
enum class Encryption {
    None,    // no certificate: nothing is encrypted
    Login,   // a certificate: the login always, the rest when the client asks
    Forced,  // the whole session, and a client that offers no encryption is turned away
};

struct ServerOptions {
    int port = 0;
    std::vector<std::pair<std::string, std::string>> logins;  // name, password
    Faults faults;  // the batches that close their connection (--drop)
    bool muteLogin = false;  // accept and read every connection, never answer it
    // When set, every SQL batch received is appended to this file, followed by a line "GO".
    std::string batchLog;
    std::uint32_t tdsVersion = 0x74000004u;  // the highest level the server speaks (LOGINACK's form)
    Encryption encryption = Encryption::Login;
    std::string productVersion = "16.0.1000.6";  // in PRELOGIN and LOGINACK
    // The PEM certificate (chain) and key the server presents; empty: a self-signed certificate
    // made at start-up, as SQL Server makes its fallback certificate.
    std::string certificateFile;
    std::string keyFile;
    // When set, every accepted login appends "NAME TDS-LEVEL ENCRYPTION" to this file.
    std::string loginLog;
};

class TdsServer {
public:
    TdsServer(Engine& engine, ServerOptions options);
    ~TdsServer();
    TdsServer(const TdsServer&) = delete;
    TdsServer& operator=(const TdsServer&) = delete;

    // Binds 127.0.0.1 and returns the port.
    int listen();
    // Accepts clients until stopFd becomes readable; then closes every connection.
    void run(int stopFd);

private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void serve(Client& client, int sessionId);
    void reap(bool all);
    void logBatch(const std::string& text);
    void logLogin(const std::string& line);

    Engine& engine_;
    ServerOptions options_;
    int listenFd_ = -1;
    std::list<std::unique_ptr<Client>> clients_;
    std::mutex logMutex_;
    std::unique_ptr<TlsContext> tls_;
};

}  // namespace testserver
