// The listening socket and one thread per client connection speaking TDS 7.4.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SqlEngine.h"

namespace testserver {

struct ServerOptions {
    int port = 0;
    std::vector<std::pair<std::string, std::string>> logins;  // name, password
    std::vector<std::string> dropTexts;  // a batch containing one of these closes its connection
    bool muteLogin = false;  // accept and read every connection, never answer it
    // When set, every SQL batch received is appended to this file, followed by a line "GO".
    std::string batchLog;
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

    Engine& engine_;
    ServerOptions options_;
    int listenFd_ = -1;
    std::list<std::unique_ptr<Client>> clients_;
    std::mutex batchLogMutex_;
};

}  // namespace testserver
