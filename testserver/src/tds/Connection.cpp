// One client's connection: pre-login, login, then batches, calls and attentions until it ends.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "tds/Login.h"
#include "tds/Rpc.h"
#include "tds/Server.h"
#include "tds/Tls.h"
#include "tds/Tokens.h"
#include "tds/Transport.h"
#include "tds/Wire.h"

namespace testserver {

namespace {

constexpr std::uint8_t kTransactionManager = 0x0E;

// Listens on the connection while a batch runs: an ATTENTION is read at once and ends the
// session's statement; a client that goes away counts as one. Any other message is left for
// the connection's loop.
class AttentionWatcher {
public:
    AttentionWatcher(Connection& conn, Engine& engine, const Session& session) : conn_(conn), engine_(engine), session_(session) {
        if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { watch(); });
    }
    ~AttentionWatcher() {
        stop();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    AttentionWatcher(const AttentionWatcher&) = delete;
    AttentionWatcher& operator=(const AttentionWatcher&) = delete;

    // Ends the watching; true when an ATTENTION message was read, which needs its acknowledgement.
    bool stop() {
        if (thread_.joinable()) {
            const char b = 1;
            [[maybe_unused]] auto ignored = ::write(stop_[1], &b, 1);
            thread_.join();
        }
        return received_;
    }

private:
    void watch() {
        try {
            for (;;) {
                switch (conn_.next()) {
                    case Connection::Next::Attention:
                        conn_.readMessage();
                        received_ = true;
                        engine_.attention(session_);
                        return;
                    case Connection::Next::Other:
                        return;
                    case Connection::Next::Unknown:
                        break;
                }
                pollfd fds[2] = {{conn_.fd(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
                if (::poll(fds, 2, -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (fds[1].revents) return;
                if (fds[0].revents && !conn_.takeAvailable()) {
                    engine_.attention(session_);
                    return;
                }
            }
        } catch (const std::exception&) {
            // A broken packet: the batch ends as for a client that went away; the connection's
            // loop finds the broken connection itself.
            engine_.attention(session_);
        }
    }

    Connection& conn_;
    Engine& engine_;
    const Session& session_;
    int stop_[2] = {-1, -1};
    bool received_ = false;
    std::thread thread_;
};

// Sends the acknowledgement of an ATTENTION: a DONE with the attention bit, as its own reply.
void acknowledgeAttention(Writer& w) {
    w.done(0xFD, done::Attn, 0, 0);
    w.finish();
}

// ALL_HEADERS before a batch or a call, which clients send from TDS 7.2 on and never before.
void readAllHeaders(Reader& r, std::uint32_t tdsVersion) {
    if (!tds::isYukonOrLater(tdsVersion)) return;
    const std::uint32_t total = r.u32();
    if (total < 4 || total - 4 > r.remaining()) throw ProtocolError("ALL_HEADERS longer than its message");
    Reader headers(r.bytes(total - 4));
    while (headers.remaining() > 0) {
        const std::uint32_t length = headers.u32();
        if (length < 6) throw ProtocolError("a header shorter than its type");
        headers.skip(length - 4);
    }
}

// What SQL Server writes to its error log when "Force Encryption" turns a client away; the
// client itself only sees the connection end.
void refuseUnencrypted() {
    std::fprintf(stderr,
                 "moks-testserver: Error: 17835, Severity: 20, State: 1. Encryption is required to connect to this server but "
                 "the client library does not support encryption; the connection has been closed. Please upgrade your client "
                 "library.\n");
}

const char* securedName(Secured s) {
    switch (s) {
        case Secured::LoginOnly: return "login";
        case Secured::Whole: return "all";
        default: return "none";
    }
}

}  // namespace

void TdsServer::serve(Client& client, int sessionId) {
    Connection conn(client.fd);
    if (options_.muteLogin) {
        // A server that hangs in the login: what the client sends is read and dropped.
        while (conn.takeAvailable()) {
            pollfd p{conn.fd(), POLLIN, 0};
            ::poll(&p, 1, -1);
        }
        return;
    }
    Session session;
    session.id = sessionId;
    bool loggedIn = false;
    bool preLoginSeen = false;
    Secured secured = Secured::No;
    std::uint32_t tdsVersion = options_.tdsVersion;
    RpcRunner rpc;
    Writer w([&conn](std::string_view bytes) { conn.send(bytes); }, 4096);
    try {
        for (;;) {
            auto msg = conn.readMessage();
            if (!msg) break;
            Reader r(msg->body);
            if (!loggedIn) {
                if (msg->type == packet::PreLogin && !preLoginSeen) {
                    preLoginSeen = true;
                    secured = answerPreLogin(msg->body, w, options_, sessionId);
                    w.finish();
                    if (secured == Secured::Refused) {
                        refuseUnencrypted();
                        break;
                    }
                    if (secured != Secured::No) conn.startTls(*tls_);
                    continue;
                }
                if (msg->type != packet::Login7) throw ProtocolError("expected a login");
                // Without a PRELOGIN the client offered no encryption, which "Force Encryption" refuses.
                if (!preLoginSeen && options_.encryption == Encryption::Forced) {
                    refuseUnencrypted();
                    break;
                }
                if (secured == Secured::LoginOnly) conn.stopTls();
                const LoginAnswer login = answerLogin(msg->body, w, options_, engine_);
                w.finish();
                if (!login.accepted) break;
                tdsVersion = login.tdsVersion;
                session.login = login.user;
                session.database = login.database;
                session.hostName = login.hostName;
                session.programName = login.programName;
                engine_.openSession(session);
                loggedIn = true;
                w.setPacketSize(login.packetSize);
                logLogin(login.user + " " + tdsVersionName(tdsVersion) + " " + securedName(secured));
                continue;
            }
            if (msg->type == packet::Attention) {
                acknowledgeAttention(w);
                continue;
            }
            if (msg->type == packet::SqlBatch) {
                readAllHeaders(r, tdsVersion);
                const std::string text = utf16leToUtf8(r.bytes(r.remaining()));
                logBatch(text);
                if (options_.faults.drops(text)) throw ConnectionClosed();
                TokenSink sink(w, false);
                session.attention->store(false);
                AttentionWatcher watcher(conn, engine_, session);
                engine_.execute(session, text, sink);
                const bool attention = watcher.stop();
                sink.finishBatch();
                w.finish();
                if (attention) acknowledgeAttention(w);
                continue;
            }
            if (msg->type == packet::Rpc) {
                readAllHeaders(r, tdsVersion);
                TokenSink sink(w, true);
                session.attention->store(false);
                AttentionWatcher watcher(conn, engine_, session);
                const auto outputs = rpc.run(r, engine_, session, sink, tdsVersion);
                const bool attention = watcher.stop();
                sink.finishProc(outputs);
                w.finish();
                if (attention) acknowledgeAttention(w);
                continue;
            }
            if (msg->type == kTransactionManager) {  // nothing to do in autocommit mode
                w.done(0xFD, 0, 0, 0);
                w.finish();
                continue;
            }
            throw ProtocolError("unexpected message type");
        }
    } catch (const std::exception&) {
        // A broken, truncated or dropped connection ends only this client.
    }
    ::shutdown(client.fd, SHUT_RDWR);
    if (loggedIn) engine_.closeSession(session);
}

}  // namespace testserver
