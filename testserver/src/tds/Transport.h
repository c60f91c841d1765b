// One client's socket as a stream of TDS messages: packet framing, in clear or through TLS.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace testserver {

class TlsContext;
class TlsChannel;

constexpr std::size_t kMaxMessage = 256u * 1024u * 1024u;

// The client went away (or a send failed); ends the connection quietly.
class ConnectionClosed : public std::runtime_error {
public:
    ConnectionClosed() : std::runtime_error("connection closed") {}
};

struct Message {
    std::uint8_t type = 0;
    std::string body;
};

class Connection {
public:
    explicit Connection(int fd);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd() const { return fd_; }

    // Reads one whole message; nullopt when the peer closed the connection between messages.
    std::optional<Message> readMessage();
    // Sends bytes already framed as packets (through TLS while it is on).
    void send(std::string_view bytes);

    // The TLS handshake, its records carried in PRELOGIN packets; afterwards every byte goes
    // through TLS until stopTls.
    void startTls(TlsContext& context);
    // Back to the clear after an encrypted login, as a client that asked for no more expects.
    void stopTls();

    // For a watcher while a batch runs, which may read while the batch's thread sends.
    enum class Next { Unknown, Attention, Other };
    // What the next buffered message is, from what has arrived so far.
    Next next() const;
    // Takes in what the socket holds now without waiting; false when the peer is gone.
    bool takeAvailable();

private:
    bool fill(bool wait);  // more bytes into in_; false at the end of the stream
    void readExact(char* out, std::size_t n, bool& atStart);
    void sendRaw(std::string_view bytes);

    int fd_;
    std::string in_;  // received bytes not yet consumed, in clear
    std::unique_ptr<TlsChannel> tls_;
    mutable std::mutex tlsMutex_;  // one TLS state, used by the watcher and the batch's thread
};

}  // namespace testserver
