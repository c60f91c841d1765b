// The stand-in's TDS packet reader, as a client meets it: the bytes go to a running server
// over a real connection. Whatever they are, once the client has sent them and closed its
// side, the server ends or answers within a bound and keeps accepting new connections.
#include "engine/Engine.h"
#include "tds/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "FuzzSupport.h"

namespace {

constexpr int AnswerBoundSeconds = 10;

// One stand-in for the whole run, on a free port, with its data in a folder of its own.
class RunningServer {
public:
    RunningServer() {
        std::signal(SIGPIPE, SIG_IGN);
        folder = std::filesystem::temp_directory_path() /
                 ("booster-fuzz-tds-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        testserver::EngineOptions options;
        options.dataDir = folder;
        options.moksRows = 3;
        engine = std::make_unique<testserver::Engine>(options);
        testserver::ServerOptions serverOptions;
        serverOptions.logins.emplace_back("sa", "fuzz");
        server = std::make_unique<testserver::TdsServer>(*engine, serverOptions);
        port = server->listen();
        if (::pipe(stop) != 0)
            std::abort();
        thread = std::thread([this] { server->run(stop[0]); });
    }
    ~RunningServer() {
        (void)!::write(stop[1], "x", 1);
        thread.join();
        server.reset();
        engine.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Sends Bytes, closes the sending side and reads until the server closes. False when the
    // server neither closes nor stops answering within the bound.
    bool Exchange(const std::string& bytes) const {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        FUZZ_CHECK(fd >= 0, "a socket");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // Hundreds of connections a second can use up the local ports for a while (each
        // lingers in TIME_WAIT): that is the harness's limit, not the server's, so wait it out.
        int connected = -1;
        for (int tries = 0; tries < 200; ++tries) {
            connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
            if (connected == 0 || (errno != EADDRNOTAVAIL && errno != EAGAIN))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        FUZZ_CHECK(connected == 0,
                   std::string("the server accepts a connection: ") + std::strerror(errno));
        std::size_t sent = 0;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(AnswerBoundSeconds);
        bool ended = false;
        if (bytes.empty())
            ::shutdown(fd, SHUT_WR);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, static_cast<short>(POLLIN | (sent < bytes.size() ? POLLOUT : 0)), 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            if (p.revents & POLLOUT) {
                const ssize_t n =
                    ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n > 0)
                    sent += static_cast<std::size_t>(n);
                else
                    sent = bytes.size(); // the server closed; nothing more goes out
                if (sent == bytes.size())
                    ::shutdown(fd, SHUT_WR);
            }
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[65536];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    ended = true;
                    break;
                }
            }
        }
        ::close(fd);
        return ended;
    }

private:
    std::filesystem::path folder;
    std::unique_ptr<testserver::Engine> engine;
    std::unique_ptr<testserver::TdsServer> server;
    int port = 0;
    int stop[2] = {-1, -1};
    std::thread thread;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static RunningServer server;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(server.Exchange(bytes), "the server ends the connection within " +
                                           std::to_string(AnswerBoundSeconds) + " s");
    return 0;
}
