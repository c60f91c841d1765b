// Packet framing over the socket; TLS between the socket and the framing when it is on.
#include "tds/Transport.h"

#include <sys/socket.h>

#include <cerrno>

#include "tds/Tls.h"
#include "tds/Wire.h"

namespace testserver {

namespace {

constexpr std::size_t kHandshakePacket = 4096;  // the packet size before the login sets one

}  // namespace

Connection::Connection(int fd) : fd_(fd) {}

Connection::~Connection() = default;

bool Connection::fill(bool wait) {
    char buf[16384];
    for (;;) {
        const ssize_t r = ::recv(fd_, buf, sizeof buf, wait ? 0 : MSG_DONTWAIT);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            if (!wait && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;
        }
        const std::string_view raw(buf, static_cast<std::size_t>(r));
        std::lock_guard<std::mutex> lock(tlsMutex_);
        if (tls_)
            in_ += tls_->decrypt(raw);
        else
            in_.append(raw);
        return true;
    }
}

void Connection::readExact(char* out, std::size_t n, bool& atStart) {
    while (in_.size() < n) {
        if (!fill(true)) {
            if (atStart && in_.empty()) throw ConnectionClosed();
            throw ProtocolError("connection closed inside a message");
        }
    }
    in_.copy(out, n);
    in_.erase(0, n);
    atStart = false;
}

std::optional<Message> Connection::readMessage() {
    Message m;
    bool atStart = true;
    bool first = true;
    for (;;) {
        char header[8];
        try {
            readExact(header, 8, atStart);
        } catch (const ConnectionClosed&) {
            return std::nullopt;
        }
        const auto type = static_cast<std::uint8_t>(header[0]);
        const auto status = static_cast<std::uint8_t>(header[1]);
        const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(header[2])) << 8) |
                                   static_cast<unsigned char>(header[3]);
        if (length < 8) throw ProtocolError("packet length below its header");
        if (!first && type != m.type) throw ProtocolError("packet type changed inside a message");
        m.type = type;
        const std::size_t old = m.body.size();
        if (old + length - 8 > kMaxMessage) throw ProtocolError("message too large");
        m.body.resize(old + length - 8);
        readExact(m.body.data() + old, length - 8, atStart);
        first = false;
        if (status & 0x01) return m;
    }
}

void Connection::sendRaw(std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t r = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ConnectionClosed();
        }
        sent += static_cast<std::size_t>(r);
    }
}

void Connection::send(std::string_view bytes) {
    std::unique_lock<std::mutex> lock(tlsMutex_);
    if (!tls_) {
        lock.unlock();
        sendRaw(bytes);
        return;
    }
    // Sent under the lock: records must leave in the order TLS numbered them.
    sendRaw(tls_->encrypt(bytes));
}

void Connection::startTls(TlsContext& context) {
    auto channel = std::make_unique<TlsChannel>(context);
    for (;;) {
        auto msg = readMessage();
        if (!msg) throw ConnectionClosed();
        if (msg->type != packet::PreLogin) throw ProtocolError("expected the TLS handshake in a PRELOGIN message");
        std::string answer;
        const bool done = channel->handshake(msg->body, answer);
        for (std::size_t at = 0; at < answer.size(); at += kHandshakePacket - 8) {
            const std::string_view part = std::string_view(answer).substr(at, kHandshakePacket - 8);
            const bool last = at + part.size() >= answer.size();
            const std::size_t length = part.size() + 8;
            std::string p{static_cast<char>(packet::PreLogin), static_cast<char>(last ? 0x01 : 0x00),
                          static_cast<char>(length >> 8), static_cast<char>(length & 0xFF), 0, 0, 1, 0};
            p.append(part);
            sendRaw(p);
        }
        if (done) break;
    }
    std::lock_guard<std::mutex> lock(tlsMutex_);
    tls_ = std::move(channel);
}

void Connection::stopTls() {
    std::lock_guard<std::mutex> lock(tlsMutex_);
    tls_.reset();
}

Connection::Next Connection::next() const {
    if (in_.size() < 8) return Next::Unknown;
    return static_cast<std::uint8_t>(in_[0]) == packet::Attention ? Next::Attention : Next::Other;
}

bool Connection::takeAvailable() { return fill(false); }

}  // namespace testserver
