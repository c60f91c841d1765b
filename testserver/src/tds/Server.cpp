// The listening socket and one thread per client connection.
#include "tds/Server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "tds/Tls.h"

namespace testserver {

TdsServer::TdsServer(Engine& engine, ServerOptions options) : engine_(engine), options_(std::move(options)) {
    if (options_.encryption != Encryption::None) tls_ = std::make_unique<TlsContext>(options_.certificateFile, options_.keyFile);
}

TdsServer::~TdsServer() {
    reap(true);
    if (listenFd_ >= 0) ::close(listenFd_);
}

int TdsServer::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(options_.port));
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + std::strerror(errno));
    if (::listen(listenFd_, 64) != 0) throw std::runtime_error(std::string("listen: ") + std::strerror(errno));
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// Appends the batch as a script would hold it, so that a test can set what the server received
// beside a script of the booster.
void TdsServer::logBatch(const std::string& text) {
    if (options_.batchLog.empty()) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    std::ofstream log(options_.batchLog, std::ios::binary | std::ios::app);
    log << text << "\nGO\n";
}

// Lets a test see at which level and how encrypted its client's connections ran.
void TdsServer::logLogin(const std::string& line) {
    if (options_.loginLog.empty()) return;
    std::lock_guard<std::mutex> lock(logMutex_);
    std::ofstream log(options_.loginLog, std::ios::binary | std::ios::app);
    log << line << "\n";
}

void TdsServer::reap(bool all) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        if (all && !c.finished) ::shutdown(c.fd, SHUT_RDWR);
        if (all || c.finished) {
            if (c.thread.joinable()) c.thread.join();
            ::close(c.fd);
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void TdsServer::run(int stopFd) {
    int nextSession = 51;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int r = ::poll(fds, 2, 1000);
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        reap(false);
        if (r > 0 && (fds[0].revents & POLLIN)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto client = std::make_unique<Client>();
            client->fd = fd;
            Client& ref = *client;
            clients_.push_back(std::move(client));
            const int id = nextSession++;
            ref.thread = std::thread([this, &ref, id] {
                serve(ref, id);
                ref.finished = true;
            });
        }
    }
    reap(true);
}

}  // namespace testserver
