// The listening socket and one thread per client connection speaking TDS 7.4.
#include "TdsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>

#include "SqlLexer.h"
#include "TdsWire.h"

namespace testserver {

namespace {

// Upper limit on a reassembled message body, 256 MiB; readMessage and readPlp throw ProtocolError
// once the accumulated size would pass it.
constexpr std::size_t kMaxMessage = 256u * 1024u * 1024u;

// Thrown when a send fails or when a batch matches a configured drop text; serve's outer catch
// takes it like any other exception and ends only that client.
class ConnectionClosed : public std::runtime_error {
public:
    ConnectionClosed() : std::runtime_error("connection closed") {}
};

// Loops on recv until exactly n bytes have arrived, retrying on EINTR; an orderly close and any
// other error both return false, so the caller only learns that the buffer is incomplete.
bool readExact(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r == 0) return false;
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<std::size_t>(r);
    }
    return true;
}

// Loops because send may accept fewer bytes than asked. MSG_NOSIGNAL turns a write to a closed
// peer into an error instead of SIGPIPE, and that error becomes ConnectionClosed.
void sendAll(int fd, std::string_view data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t r = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ConnectionClosed();
        }
        sent += static_cast<std::size_t>(r);
    }
}

// type is taken from the packets; body is every packet's payload joined in order, without the
// 8-byte headers.
struct Message {
    std::uint8_t type = 0;
    std::string body;
};

// Reads one whole message; nullopt when the peer closed the connection between messages.
std::optional<Message> readMessage(int fd) {
    // first stays true until one packet header has been read, which separates a clean close
    // between messages (nullopt) from a close part way through one (ProtocolError).
    Message m;
    bool first = true;
    for (;;) {
        char header[8];
        if (!readExact(fd, header, 8)) {
            if (first) return std::nullopt;
            throw ProtocolError("connection closed inside a message");
        }
        const auto type = static_cast<std::uint8_t>(header[0]);
        const auto status = static_cast<std::uint8_t>(header[1]);
        // The length is big-endian in header bytes 2 and 3 and counts the header itself: bytes
        // 0x00 0x10 give 16, so 8 payload bytes follow.
        const std::size_t length = (static_cast<std::size_t>(static_cast<unsigned char>(header[2])) << 8) |
                                   static_cast<unsigned char>(header[3]);
        if (length < 8) throw ProtocolError("packet length below its header");
        if (!first && type != m.type) throw ProtocolError("packet type changed inside a message");
        m.type = type;
        const std::size_t old = m.body.size();
        // The check below 80 rules out length - 8 wrapping, and testing before resize stops a run
        // of small packets from growing the body past the limit.
        if (old + length - 8 > kMaxMessage) throw ProtocolError("message too large");
        m.body.resize(old + length - 8);
        if (!readExact(fd, m.body.data() + old, length - 8)) throw ProtocolError("connection closed inside a packet");
        first = false;
        // Status bit 0x01 marks the last packet of a message; without it the loop reads the next
        // header and appends its payload.
        if (status & 0x01) return m;
    }
}

// Listens on the connection while a batch runs: an ATTENTION is read at once and ends the
// session's statement; a client that goes away counts as one. Any other message is left for
// the connection's loop.
class AttentionWatcher {
public:
    // The pipe exists before the thread starts, so watch can poll its read end from the first
    // iteration; a byte written to stop_[1] wakes that poll.
    AttentionWatcher(int fd, Engine& engine, const Session& session) : fd_(fd), engine_(engine), session_(session) {
        if (::pipe(stop_) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { watch(); });
    }
    // stop joins the thread before either pipe end is closed, so watch never polls a closed
    // descriptor.
    ~AttentionWatcher() {
        stop();
        ::close(stop_[0]);
        ::close(stop_[1]);
    }
    AttentionWatcher(const AttentionWatcher&) = delete;
    AttentionWatcher& operator=(const AttentionWatcher&) = delete;

    // Ends the watching; true when an ATTENTION message was read, which needs its acknowledgement.
    bool stop() {
        // joinable makes a second call harmless, as when serve calls stop and the destructor calls
        // it again; later calls only return the stored flag.
        if (thread_.joinable()) {
            const char b = 1;
            // The byte's value does not matter; watch only looks at whether the read end became
            // readable.
            [[maybe_unused]] auto ignored = ::write(stop_[1], &b, 1);
            thread_.join();
        }
        return received_;
    }

private:
    void watch() {
        for (;;) {
            // No timeout: the thread sleeps until client data arrives or stop writes to the pipe.
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop pipe is checked first, so once stop has written, the thread reads nothing
            // more from the socket.
            if (fds[1].revents) return;
            if (!fds[0].revents) continue;
            char header[8];
            // MSG_PEEK leaves the header in the socket, so a message of another type is still
            // there for readMessage in serve; MSG_DONTWAIT keeps the peek from blocking.
            const ssize_t r = ::recv(fd_, header, sizeof header, MSG_PEEK | MSG_DONTWAIT);
            // A closed peer (r == 0) or any error other than EINTR or EAGAIN cancels the running
            // statement through engine_.attention, as if the client had sent an ATTENTION.
            if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
                engine_.attention(session_);
                return;
            }
            // Fewer than 8 bytes cannot show the packet type yet; poll returns at once while data
            // is pending, so a 1 ms sleep keeps this from spinning.
            if (r < static_cast<ssize_t>(sizeof header)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // Any other message type ends the watching without consuming anything; the request
            // runs to its end and that message is read after the reply.
            if (static_cast<std::uint8_t>(header[0]) != packet::Attention) return;
            try {
                // The ATTENTION is consumed here so serve's loop does not read it again and send a
                // second acknowledgement.
                readMessage(fd_);
            } catch (const std::exception&) {
                // A broken packet: the connection's loop finds the broken connection itself.
            }
            // received_ is written by this thread and read in stop only after join, so the join
            // orders the write before the read.
            received_ = true;
            engine_.attention(session_);
            return;
        }
    }

    int fd_;
    Engine& engine_;
    // A reference into serve's Session; the watcher is declared after that session in the same
    // function, so it is destroyed first.
    const Session& session_;
    int stop_[2] = {-1, -1};
    bool received_ = false;
    std::thread thread_;
};

// Sends the acknowledgement of an ATTENTION: a DONE with the attention bit, as its own reply.
void acknowledgeAttention(Writer& w) {
    // The DONE carries done::Attn and no more bit, and finish sends it as a separate reply after
    // the request's own reply.
    w.done(0xFD, done::Attn, 0, 0);
    w.finish();
}

// The headers block begins with its total length, which counts its own 4 bytes; it is skipped only
// when that total lies between 4 and the body size, otherwise the body is read from its start.
// peek is a copy, so r moves only when the check passes.
void skipAllHeaders(Reader& r, std::size_t bodySize) {
    if (bodySize < 4) return;
    Reader peek = r;
    const std::uint32_t total = peek.u32();
    if (total >= 4 && total <= bodySize) r.skip(total);
}

// At fieldOffset sit a 2-byte offset and a 2-byte length in UTF-16 units, so the span is 2*len
// bytes: offset 94 and length 5 take bytes 94 to 103. The raw UTF-16LE bytes are returned for the
// caller to convert.
std::string readLoginString(std::string_view body, std::size_t fieldOffset) {
    Reader r(body);
    r.skip(fieldOffset);
    const std::uint16_t off = r.u16();
    const std::uint16_t len = r.u16();
    if (static_cast<std::size_t>(off) + 2u * len > body.size()) throw ProtocolError("login field outside the message");
    return std::string(body.substr(off, 2u * len));
}

// Reverses the login's password encoding byte by byte: XOR with 0xA5, then swap the nibbles, e.g.
// 0xB3 ^ 0xA5 = 0x16, swapped to 0x61. The result is UTF-16LE and is converted to UTF-8 for
// comparison with the configured logins.
std::string decodePassword(std::string bytes) {
    for (char& ch : bytes) {
        auto b = static_cast<unsigned char>(ch) ^ 0xA5u;
        b = ((b << 4) | (b >> 4)) & 0xFFu;
        ch = static_cast<char>(b);
    }
    return utf16leToUtf8(bytes);
}

// Quotes the text and doubles each embedded single quote, so O'Brien becomes 'O''Brien'.
std::string sqlLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// Turns the engine's results into tokens.
class TokenSink : public ResultSink {
public:
    // inProc picks the token byte that flushPending writes for a held DONE: one value inside
    // procedure calls, another in batches.
    TokenSink(Writer& w, bool inProc) : w_(w), inProc_(inProc) {}

    void columns(const std::vector<Column>& cols) override {
        // A DONE still held from the previous statement goes out first, with the more bit, so
        // tokens stay in statement order.
        flushPending(true);
        // Kept because row encodes each value by the type of the column at the same position.
        cols_ = cols;
        w_.u8(0x81);
        w_.u16(static_cast<std::uint16_t>(cols.size()));
        for (const Column& c : cols) {
            // Each column gets a zero 4-byte user type and flags 0x0001, then its type info, then
            // its name.
            w_.u32(0);
            w_.u16(0x0001);
            switch (c.type) {
                case ColType::Int:
                    w_.u8(0x26);
                    w_.u8(4);
                    break;
                case ColType::BigInt:
                    w_.u8(0x26);
                    w_.u8(8);
                    break;
                case ColType::Float:
                    w_.u8(0x6D);
                    w_.u8(8);
                    break;
                case ColType::NVarChar:
                case ColType::NChar:
                    w_.u8(c.type == ColType::NChar ? 0xEF : 0xE7);
                    // The declared length is in characters at two bytes each, so a length of 10 is
                    // sent as 20.
                    w_.u16(static_cast<std::uint16_t>(c.length * 2));
                    w_.raw(kDefaultCollation);
                    break;
            }
            w_.bVarchar(c.name);
        }
    }

    void row(const std::vector<Value>& values) override {
        w_.u8(0xD1);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const Column& c = cols_[i];
            const Value& v = values[i];
            switch (c.type) {
                case ColType::Int:
                case ColType::BigInt:
                    if (std::holds_alternative<std::monostate>(v)) {
                        w_.u8(0);
                    } else {
                        // A value of another alternative under an integer column is sent as 0
                        // rather than failing.
                        const auto x = std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
                        if (c.type == ColType::Int) {
                            w_.u8(4);
                            // Int columns narrow to 32 bits: the int64 is truncated to int32, and
                            // its bit pattern is handed to the writer as unsigned.
                            w_.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(x)));
                        } else {
                            w_.u8(8);
                            w_.u64(static_cast<std::uint64_t>(x));
                        }
                    }
                    break;
                case ColType::Float:
                    if (std::holds_alternative<std::monostate>(v)) {
                        w_.u8(0);
                    } else {
                        const double d = std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0;
                        std::uint64_t bits;
                        // memcpy moves the double's bit pattern into an integer without the
                        // undefined behaviour of a pointer cast.
                        std::memcpy(&bits, &d, sizeof bits);
                        w_.u8(8);
                        w_.u64(bits);
                    }
                    break;
                default:
                    if (std::holds_alternative<std::monostate>(v)) {
                        // Character columns mark NULL with the 2-byte length 0xFFFF; integer and
                        // float columns mark it with a zero length byte.
                        w_.u16(0xFFFF);
                    } else {
                        std::string s;
                        if (std::holds_alternative<std::string>(v)) s = std::get<std::string>(v);
                        std::string u = utf8ToUtf16le(s);
                        // Text longer than the column is cut to 2*length bytes: 7 characters under
                        // length 5 send 10 bytes.
                        if (u.size() > static_cast<std::size_t>(c.length) * 2) u.resize(static_cast<std::size_t>(c.length) * 2);
                        w_.u16(static_cast<std::uint16_t>(u.size()));
                        w_.raw(u);
                    }
            }
        }
        w_.flushFull();
    }

    // A statement's DONE is held instead of written, because only what follows decides whether it
    // needs the more bit; the count bit is set only when hasCount.
    void statementDone(std::uint16_t curCmd, bool hasCount, std::int64_t count) override {
        flushPending(true);
        pending_ = Pending{static_cast<std::uint16_t>(hasCount ? done::Count : 0), curCmd, static_cast<std::uint64_t>(count)};
    }

    // The error message is written at once; its DONE is held with the error bit, and failed_ later
    // sets the procedure's return status and its final DONE.
    void error(const SqlError& e, std::size_t line) override {
        flushPending(true);
        w_.message(true, e.number, static_cast<std::uint8_t>(e.state), static_cast<std::uint8_t>(e.cls), e.what(), "",
                   static_cast<std::uint32_t>(line));
        pending_ = Pending{done::Error, 0, 0};
        failed_ = true;
    }

    void info(int number, const std::string& text) override {
        flushPending(true);
        w_.message(false, number, 1, 0, text, "", 1);
    }

    // A database switch is sent as environment change 1 with the new name, then the old, followed
    // by informational message 5701.
    void databaseChanged(const std::string& from, const std::string& to) override {
        flushPending(true);
        w_.envChange(1, to, from);
        w_.message(false, 5701, 1, 0, "Changed database context to '" + to + "'.", "", 1);
    }

    // Ends the reply of a batch: the last DONE carries no "more" bit.
    void finishBatch() {
        // A batch that produced no statement still ends with one DONE, carrying status 0 and no
        // count.
        if (!pending_) pending_ = Pending{0, 0, 0};
        flushPending(false);
    }

    // Ends the reply of a procedure call: DONEINPROC, return status, output values, DONEPROC.
    void finishProc(const std::vector<std::pair<std::string, std::int32_t>>& outputs) {
        // A held DONE goes out with the more bit because the return status and the final DONE
        // still follow.
        flushPending(true);
        w_.u8(0x79);
        // The return status is 1 when any error was reported during the call, else 0.
        w_.u32(failed_ ? 1u : 0u);
        std::uint16_t ordinal = 0;
        // Each output is written as an integer return value: ordinals count from 0, then its name,
        // a status byte 0x01, zero user type, flags, type 0x26 with maximum length 4, and a 4-byte
        // value.
        for (const auto& [name, value] : outputs) {
            w_.u8(0xAC);
            w_.u16(ordinal++);
            w_.bVarchar(name);
            w_.u8(0x01);
            w_.u32(0);
            w_.u16(0x0001);
            w_.u8(0x26);
            w_.u8(4);
            w_.u8(4);
            w_.u32(static_cast<std::uint32_t>(value));
        }
        // The final DONE of a call has the error bit when failed_ and no more bit.
        w_.done(0xFE, failed_ ? done::Error : 0, 0, 0);
    }

    bool failed() const { return failed_; }

private:
    // A DONE waiting to be written: its status bits without the more bit, the current command and
    // the row count.
    struct Pending {
        std::uint16_t status;
        std::uint16_t curCmd;
        std::uint64_t count;
    };

    // more adds done::More; only finishBatch passes false, so the last DONE of a batch reply is
    // the one without it.
    void flushPending(bool more) {
        if (!pending_) return;
        w_.done(inProc_ ? 0xFF : 0xFD, static_cast<std::uint16_t>(pending_->status | (more ? done::More : 0)), pending_->curCmd,
                pending_->count);
        pending_.reset();
    }

    Writer& w_;
    bool inProc_;
    std::vector<Column> cols_;
    // Empty when no DONE is waiting; at most one waits, since every token writer calls
    // flushPending first.
    std::optional<Pending> pending_;
    bool failed_ = false;
};

// One parameter of a procedure call, decoded far enough to be used as an SQL literal.
struct RpcParam {
    std::string name;
    // When set, readParam replaces literal with NULL whatever the type.
    bool isNull = false;
    bool isText = false;
    std::string text;     // the value of a text parameter
    std::string literal;  // the value as an SQL literal
    // Filled only for integer types; sp_execute and sp_unprepare take their handle from it.
    std::int64_t integer = 0;
};

// The value starts with an 8-byte total, all ones meaning NULL, followed by chunks each led by a
// 4-byte length and ended by a zero-length chunk; only the chunks decide how much is read.
std::string readPlp(Reader& r) {
    const std::uint64_t total = r.u64();
    if (total == 0xFFFFFFFFFFFFFFFFull) return {};
    std::string out;
    for (;;) {
        const std::uint32_t chunk = r.u32();
        if (chunk == 0) break;
        out.append(r.bytes(chunk));
        // Checked after each chunk is appended, so the string can exceed the limit by up to one
        // chunk before the throw.
        if (out.size() > kMaxMessage) throw ProtocolError("parameter too large");
    }
    return out;
}

// position is 1-based and used only in the error text for an unknown type.
RpcParam readParam(Reader& r, int position) {
    RpcParam p;
    const std::uint8_t nameLen = r.u8();
    // The name is a character count followed by UTF-16LE; lowering it lets lookups against
    // declared names ignore case. An unnamed parameter gets an empty name.
    p.name = lower(utf16leToUtf8(r.bytes(2u * nameLen)));
    r.u8();  // status flags
    const std::uint8_t type = r.u8();
    auto setInt = [&](std::int64_t v) {
        p.integer = v;
        p.literal = std::to_string(v);
    };
    // Reads len little-endian bytes and extends the sign from the top bit: bytes FE FF give
    // 0xFFFE, bit 15 is set, the upper bits fill with ones, and the result is -2.
    auto readSigned = [&](std::size_t len) {
        std::uint64_t v = 0;
        auto b = r.bytes(len);
        for (std::size_t i = 0; i < len; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        // The len < 8 test also avoids shifting a 64-bit value by 64, which is undefined.
        if (len < 8 && (v >> (8 * len - 1)) & 1u) v |= ~0ull << (8 * len);
        return static_cast<std::int64_t>(v);
    };
    auto readFloat = [&](std::size_t len) {
        if (len == 4) {
            const std::uint32_t bits = r.u32();
            float f;
            std::memcpy(&f, &bits, 4);
            return static_cast<double>(f);
        }
        const std::uint64_t bits = r.u64();
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    };
    auto setText = [&](std::string s) {
        p.isText = true;
        p.text = std::move(s);
        p.literal = sqlLiteral(p.text);
    };
    switch (type) {
        // Both types read one unsigned byte, so their values run from 0 to 255.
        case 0x30: setInt(r.u8()); break;
        case 0x32: setInt(r.u8()); break;
        case 0x34: setInt(readSigned(2)); break;
        case 0x38: setInt(readSigned(4)); break;
        case 0x7F: setInt(readSigned(8)); break;
        // These types carry a maximum-length byte, read and dropped, and then the actual length,
        // where 0 means NULL.
        case 0x26:
        case 0x68: {
            r.u8();
            const std::uint8_t len = r.u8();
            if (len == 0) {
                p.isNull = true;
            } else if (type == 0x68) {
                // A non-zero length under type 0x68 reads exactly one byte, whatever len says.
                setInt(r.u8());
            } else {
                // INTN carries 1, 2, 4 or 8 bytes; any other length would shift past the value.
                if (len != 1 && len != 2 && len != 4 && len != 8)
                    throw ProtocolError("integer parameter of length " + std::to_string(len));
                // One byte is read as unsigned; 2, 4 and 8 bytes as signed.
                setInt(len == 1 ? static_cast<std::int64_t>(r.u8()) : readSigned(len));
            }
            break;
        }
        // These fixed 4- and 8-byte floats go through std::to_string, which prints six decimals;
        // the 0x6D path below prints 17 significant digits instead.
        case 0x3B: p.literal = std::to_string(readFloat(4)); break;
        case 0x3E: p.literal = std::to_string(readFloat(8)); break;
        case 0x6D: {
            r.u8();
            const std::uint8_t len = r.u8();
            if (len == 0) {
                p.isNull = true;
            } else {
                char buf[64];
                // %.17g gives enough digits for the text to read back as the same double.
                std::snprintf(buf, sizeof buf, "%.17g", readFloat(len));
                p.literal = buf;
            }
            break;
        }
        // Two bytes before the scale are read and dropped. A sign byte follows, then len - 1
        // little-endian magnitude bytes: with scale 2 and bytes 01 39 30, the magnitude is 0x3039
        // = 12345, divided by 100 to 123.45.
        case 0x6A:
        case 0x6C: {
            r.u8();
            r.u8();
            const std::uint8_t scale = r.u8();
            const std::uint8_t len = r.u8();
            if (len == 0) {
                p.isNull = true;
                break;
            }
            const std::uint8_t sign = r.u8();
            double mag = 0, factor = 1;
            auto b = r.bytes(len - 1u);
            for (char c : b) {
                mag += static_cast<unsigned char>(c) * factor;
                factor *= 256;
            }
            for (int i = 0; i < scale; ++i) mag /= 10;
            char buf[64];
            // A sign byte of 0 makes the value negative.
            std::snprintf(buf, sizeof buf, "%.17g", sign ? mag : -mag);
            p.literal = buf;
            break;
        }
        case 0xE7:
        case 0xEF:
        case 0xA7:
        case 0xAF: {
            // A maximum length of 0xFFFF switches to the chunked encoding read by readPlp; five
            // bytes after the maximum length are skipped for all four types.
            const std::uint16_t maxLen = r.u16();
            r.skip(5);
            const bool wide = type == 0xE7 || type == 0xEF;
            std::string raw;
            if (maxLen == 0xFFFF) {
                Reader peek = r;
                // Peeking at the total spots NULL before readPlp consumes it; readPlp then returns
                // an empty string that is not used.
                if (peek.u64() == 0xFFFFFFFFFFFFFFFFull) p.isNull = true;
                raw = readPlp(r);
            } else {
                const std::uint16_t len = r.u16();
                if (len == 0xFFFF)
                    p.isNull = true;
                else
                    raw = std::string(r.bytes(len));
            }
            // 0xE7 and 0xEF values are UTF-16LE and are converted; 0xA7 and 0xAF bytes are kept as
            // they came.
            if (!p.isNull) setText(wide ? utf16leToUtf8(raw) : raw);
            break;
        }
        // A 4-byte maximum length, five skipped bytes, then a 4-byte length with all ones meaning
        // NULL; only 0x63 is converted from UTF-16LE.
        case 0x63:
        case 0x23: {
            r.u32();
            r.skip(5);
            const std::uint32_t len = r.u32();
            if (len == 0xFFFFFFFFu) {
                p.isNull = true;
            } else {
                const std::string raw(r.bytes(len));
                setText(type == 0x63 ? utf16leToUtf8(raw) : raw);
            }
            break;
        }
        default: {
            char buf[160];
            std::snprintf(buf, sizeof buf,
                          "The incoming tabular data stream (TDS) remote procedure call (RPC) protocol stream is incorrect. "
                          "Parameter %d: Data type 0x%02X is unknown.",
                          position, type);
            // The SqlError is caught by serve's RPC handler and sent as an error token, so an
            // unknown type fails the call without closing the connection.
            throw SqlError(8009, buf);
        }
    }
    // The NULL branches leave literal unset, so this gives every NULL the same text.
    if (p.isNull) p.literal = "NULL";
    return p;
}

// Declared parameter names of sp_executesql/sp_prepare, in order ("@P1 int,@P2 varchar(10)").
std::vector<std::string> declaredNames(const std::string& decl) {
    // Only variable tokens are kept, lowercased, in order. If tokenize throws SqlError, the result
    // is empty and parameters bind only by their own names.
    std::vector<std::string> out;
    try {
        for (const Token& t : tokenize(decl)) {
            if (t.kind == Token::Kind::Variable) out.push_back(lower(t.text));
        }
    } catch (const SqlError&) {
    }
    return out;
}

}  // namespace

TdsServer::TdsServer(Engine& engine, ServerOptions options) : engine_(engine), options_(std::move(options)) {}

// reap(true) shuts down and joins every client thread before the listening socket is closed.
TdsServer::~TdsServer() {
    reap(true);
    if (listenFd_ >= 0) ::close(listenFd_);
}

// Binds to the loopback address only. With options_.port 0 the kernel picks a free port, and
// getsockname reads back the port actually bound, which is returned.
int TdsServer::listen() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    // SO_REUSEADDR lets a restarted server bind a port that still has connections in TIME_WAIT.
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
    // An empty path turns logging off. The mutex serializes appends from concurrent client threads
    // so batches don't interleave, and each batch is followed by a GO line.
    if (options_.batchLog.empty()) return;
    std::lock_guard<std::mutex> lock(batchLogMutex_);
    std::ofstream log(options_.batchLog, std::ios::binary | std::ios::app);
    log << text << "\nGO\n";
}

// With all false, only clients whose thread has set finished are joined, closed and removed; with
// all true, each unfinished socket is shut down first so its blocked recv returns and the join can
// finish.
void TdsServer::reap(bool all) {
    for (auto it = clients_.begin(); it != clients_.end();) {
        Client& c = **it;
        // shutdown leaves the descriptor open, so the thread never touches a closed or reused
        // number; close happens only after the join.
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
    // Session numbers start at 51 and rise by one per accepted connection; the number also goes
    // into the prelogin reply.
    int nextSession = 51;
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        // The one-second timeout lets the loop reap finished clients even when no connection
        // arrives.
        const int r = ::poll(fds, 2, 1000);
        // After EINTR, r stays negative: the loop skips accepting and polls again.
        if (r < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        reap(false);
        if (r > 0 && (fds[0].revents & POLLIN)) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Each Client sits behind a unique_ptr, so the address captured by its thread stays
            // valid while the list changes.
            auto client = std::make_unique<Client>();
            client->fd = fd;
            Client& ref = *client;
            clients_.push_back(std::move(client));
            const int id = nextSession++;
            // finished is set only after serve has returned and shut the socket down; reap(false)
            // then joins the thread and closes the descriptor.
            ref.thread = std::thread([this, &ref, id] {
                serve(ref, id);
                ref.finished = true;
            });
        }
    }
    reap(true);
}

void TdsServer::serve(Client& client, int sessionId) {
    const int fd = client.fd;
    // In this mode no reply is ever sent; the loop ends only when the peer closes or recv fails
    // with an error other than EINTR.
    if (options_.muteLogin) {
        // A server that hangs in the login: what the client sends is read and dropped.
        char sink[4096];
        for (;;) {
            const ssize_t r = ::recv(fd, sink, sizeof sink, 0);
            if (r == 0 || (r < 0 && errno != EINTR)) return;
        }
    }
    Session session;
    session.id = sessionId;
    bool loggedIn = false;
    std::size_t packetSize = 4096;
    std::map<std::int32_t, std::string> prepared;  // handle -> statement, declared names after '\n'
    std::map<std::int32_t, std::vector<std::string>> preparedNames;
    // Prepared handles count from 1 per connection and exist only for its lifetime.
    std::int32_t nextHandle = 1;
    // Output goes through sendAll, so a failed send throws ConnectionClosed out of any writer call
    // and reaches the outer catch.
    Writer w([fd](std::string_view bytes) { sendAll(fd, bytes); }, packetSize);
    try {
        for (;;) {
            auto msg = readMessage(fd);
            if (!msg) break;
            Reader r(msg->body);
            if (!loggedIn) {
                if (msg->type == packet::PreLogin) {
                    const std::string_view version("\x10\x00\x03\xE8\x00\x00", 6);
                    // Option table: token, offset and length, both big-endian.
                    const std::uint8_t table[][3] = {{0x00, 26, 6}, {0x01, 32, 1}, {0x02, 33, 1}, {0x03, 34, 4}, {0x04, 38, 1}};
                    for (const auto& o : table) {
                        w.u8(o[0]);
                        w.u8(0);
                        w.u8(o[1]);
                        w.u8(0);
                        w.u8(o[2]);
                    }
                    w.u8(0xFF);
                    w.raw(version);
                    w.u8(2);  // encryption not supported
                    w.u8(0);
                    // The 4-byte option holds this connection's session number.
                    w.u32(static_cast<std::uint32_t>(sessionId));
                    w.u8(0);
                    w.finish();
                    continue;
                }
                if (msg->type != packet::Login7) throw ProtocolError("expected a login");
                const std::string_view body = msg->body;
                Reader lr(body);
                // The fixed part is walked only to pick up the client version, the requested
                // packet size and the second flags byte; the other fields are skipped.
                lr.u32();
                const std::uint32_t clientVersion = lr.u32();
                const std::uint32_t requestedSize = lr.u32();
                lr.skip(12);
                lr.u8();
                const std::uint8_t flags2 = lr.u8();
                // Offsets 40, 44 and 68 of the fixed part hold the offset and length pairs of the
                // user name, the password and the database.
                const std::string user = utf16leToUtf8(readLoginString(body, 40));
                const std::string password = decodePassword(readLoginString(body, 44));
                const std::string database = utf16leToUtf8(readLoginString(body, 68));
                auto refuse = [&](int number, const std::string& text, int cls) {
                    w.message(true, number, 1, static_cast<std::uint8_t>(cls), text, "", 1);
                };
                bool accepted = false;
                // When bit 0x80 of flags2 is set, the login is refused with 18452 and the
                // configured logins are not consulted.
                if (flags2 & 0x80) {
                    refuse(18452, "Login failed. The login is from an untrusted domain and cannot be used with Windows authentication.", 14);
                } else {
                    for (const auto& [name, pw] : options_.logins) {
                        // User names match without regard to case, passwords exactly; any matching
                        // entry accepts the login.
                        if (lower(name) == lower(user) && pw == password) accepted = true;
                    }
                    if (!accepted) refuse(18456, "Login failed for user '" + user + "'.", 14);
                }
                std::string initial = "master";
                // An empty database name keeps master; a named one must be found by the engine,
                // and the name it returns is used.
                if (accepted && !database.empty()) {
                    if (auto found = engine_.findDatabase(database)) {
                        initial = *found;
                    } else {
                        refuse(4060, "Cannot open database \"" + database + "\" requested by the login. The login failed.", 11);
                        refuse(18456, "Login failed for user '" + user + "'.", 14);
                        accepted = false;
                    }
                }
                // A refused login gets its error messages and one DONE with the error bit in a
                // single reply; the loop then ends without opening a session.
                if (!accepted) {
                    w.done(0xFD, done::Error, 0, 0);
                    w.finish();
                    break;
                }
                // 0 means the 4096 default; any other request is clamped to 512 to 32767, so 100
                // gives 512 and 65536 gives 32767.
                packetSize = requestedSize == 0 ? 4096 : std::min<std::size_t>(std::max<std::size_t>(requestedSize, 512), 32767);
                session.login = user;
                session.database = initial;
                // A session is opened only here, which is why closeSession at the end is guarded
                // by loggedIn.
                engine_.openSession(session);
                loggedIn = true;
                w.envChange(1, initial, "master");
                w.message(false, 5701, 2, 0, "Changed database context to '" + initial + "'.", "", 1);
                w.collationChange();
                w.envChange(2, "us_english", "");
                w.message(false, 5703, 1, 0, "Changed language setting to us_english.", "", 1);
                // Change 4 reports the agreed packet size as the new value and 4096 as the old
                // one.
                w.envChange(4, std::to_string(packetSize), "4096");
                {
                    std::string product = utf8ToUtf16le("Microsoft SQL Server");
                    // The reported version is the client's own, capped at 0x74000004.
                    const std::uint32_t version = clientVersion >= 0x74000004u ? 0x74000004u : clientVersion;
                    w.u8(0xAD);
                    // The length counts 1 interface byte, 4 version bytes, 1 name-length byte, the
                    // name and 4 trailing bytes; the 20-character name takes 40 bytes, giving 50.
                    w.u16(static_cast<std::uint16_t>(1 + 4 + 1 + product.size() + 4));
                    w.u8(1);
                    w.u8(static_cast<std::uint8_t>(version >> 24));
                    w.u8(static_cast<std::uint8_t>(version >> 16));
                    w.u8(static_cast<std::uint8_t>(version >> 8));
                    w.u8(static_cast<std::uint8_t>(version));
                    // The name length is in characters, half its UTF-16 byte count.
                    w.u8(static_cast<std::uint8_t>(product.size() / 2));
                    w.raw(product);
                    w.u8(16); w.u8(0); w.u8(0x03); w.u8(0xE8);
                }
                w.done(0xFD, 0, 0, 0);
                w.finish();
                // The new size applies only from the next reply; the login reply went out with the
                // old size.
                w.setPacketSize(packetSize);
                continue;
            }
            // An ATTENTION read between requests, when no watcher is running, only gets its
            // acknowledgement.
            if (msg->type == packet::Attention) {
                w.done(0xFD, done::Attn, 0, 0);
                w.finish();
                continue;
            }
            if (msg->type == packet::SqlBatch) {
                // Everything after the headers is the batch text in UTF-16LE.
                skipAllHeaders(r, msg->body.size());
                const std::string text = utf16leToUtf8(r.bytes(r.remaining()));
                logBatch(text);
                const std::string lowered = lower(text);
                // A case-insensitive substring match with any drop text ends the connection
                // without a reply; the batch has already been logged.
                for (const auto& d : options_.dropTexts) {
                    if (lowered.find(lower(d)) != std::string::npos) throw ConnectionClosed();
                }
                TokenSink sink(w, false);
                // The flag is cleared before the watcher starts, so a cancel left from an earlier
                // request does not stop this one.
                session.attention->store(false);
                AttentionWatcher watcher(fd, engine_, session);
                engine_.execute(session, text, sink);
                // The watcher is stopped before the reply is finished, so it no longer reads from
                // the socket; an acknowledgement follows the batch's reply as a reply of its own.
                const bool attention = watcher.stop();
                sink.finishBatch();
                w.finish();
                if (attention) acknowledgeAttention(w);
                continue;
            }
            if (msg->type == packet::Rpc) {
                skipAllHeaders(r, msg->body.size());
                // A length of 0xFFFF means a procedure number follows instead of a name; unknown
                // numbers become sp_unknown, which takes the exec path below.
                const std::uint16_t nameLen = r.u16();
                std::string proc;
                if (nameLen == 0xFFFF) {
                    switch (r.u16()) {
                        case 10: proc = "sp_executesql"; break;
                        case 11: proc = "sp_prepare"; break;
                        case 12: proc = "sp_execute"; break;
                        case 13: proc = "sp_prepexec"; break;
                        case 15: proc = "sp_unprepare"; break;
                        default: proc = "sp_unknown"; break;
                    }
                } else {
                    proc = lower(utf16leToUtf8(r.bytes(2u * nameLen)));
                    // A "sys." prefix is removed, so sys.sp_executesql is handled as
                    // sp_executesql.
                    if (proc.rfind("sys.", 0) == 0) proc = proc.substr(4);
                }
                // The call's option flags are read and ignored.
                r.u16();
                TokenSink sink(w, true);
                std::vector<std::pair<std::string, std::int32_t>> outputs;
                session.attention->store(false);
                AttentionWatcher watcher(fd, engine_, session);
                try {
                    std::vector<RpcParam> params;
                    while (r.remaining() > 0) {
                        Reader peek = r;
                        const std::uint8_t next = peek.u8();
                        // Parameters stop at the first of these bytes, and the rest of the message
                        // is left unread.
                        if (next == 0xFF || next == 0xFE || next == 0x80) break;
                        params.push_back(readParam(r, static_cast<int>(params.size()) + 1));
                    }
                    // Named parameters keep their own names; an unnamed one takes the declared
                    // name at the same place counted from firstValue. With parameters statement,
                    // "@P1 int" and an unnamed 5, firstValue 2 maps the declared name of @P1 to
                    // "5".
                    auto valuesFor = [&](const std::vector<std::string>& names, std::size_t firstValue) {
                        Params values;
                        for (std::size_t i = firstValue; i < params.size(); ++i) {
                            std::string name = params[i].name;
                            if (name.empty() && i - firstValue < names.size()) name = names[i - firstValue];
                            values[name] = params[i].literal;
                        }
                        return values;
                    };
                    // The statement must be a text parameter, or SqlError 214 is raised.
                    auto textAt = [&](std::size_t i) {
                        if (i >= params.size() || !params[i].isText)
                            throw SqlError(214, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'.");
                        return params[i].text;
                    };
                    // sp_executesql: parameter 0 is the statement, 1 the declaration, values from
                    // 2.
                    if (proc == "sp_executesql") {
                        const std::string stmt = textAt(0);
                        const auto names = params.size() > 1 && params[1].isText ? declaredNames(params[1].text) : std::vector<std::string>{};
                        engine_.execute(session, stmt, sink, valuesFor(names, 2));
                    } else if (proc == "sp_prepexec" || proc == "sp_prepare") {
                        // Parameter 0 is the handle output, 1 the declaration, 2 the statement,
                        // values from 3; textAt(2) throws first when fewer than three parameters
                        // came, so params[0] and params[1] exist.
                        const std::string stmt = textAt(2);
                        const auto names = params[1].isText ? declaredNames(params[1].text) : std::vector<std::string>{};
                        const std::int32_t handle = nextHandle++;
                        prepared[handle] = stmt;
                        preparedNames[handle] = names;
                        if (proc == "sp_prepexec") engine_.execute(session, stmt, sink, valuesFor(names, 3));
                        // The new handle goes back as an output value under the first parameter's
                        // name, or @handle when it has none.
                        outputs.emplace_back(params[0].name.empty() ? "@handle" : params[0].name, handle);
                    } else if (proc == "sp_execute" || proc == "sp_unprepare") {
                        // A call without parameters looks up -1, which is never a handle since
                        // handles start at 1, so it ends in error 8179.
                        const std::int32_t handle = params.empty() ? -1 : static_cast<std::int32_t>(params[0].integer);
                        auto it = prepared.find(handle);
                        if (it == prepared.end())
                            throw SqlError(8179, "Could not find prepared statement with handle " + std::to_string(handle) + ".");
                        if (proc == "sp_execute") {
                            // Both maps are filled together when a statement is prepared, so the
                            // names are there for any handle found in prepared.
                            engine_.execute(session, it->second, sink, valuesFor(preparedNames[handle], 1));
                        } else {
                            prepared.erase(it);
                            preparedNames.erase(handle);
                        }
                    } else {
                        // Any other procedure becomes an exec batch of positional literals, with
                        // parameter names dropped: proc p with 1 and 'x' becomes "exec p 1, 'x'".
                        std::string batch = "exec " + proc;
                        for (std::size_t i = 0; i < params.size(); ++i) batch += (i ? ", " : " ") + params[i].literal;
                        engine_.execute(session, batch, sink);
                    }
                } catch (const SqlError& e) {
                    sink.error(e, 1);
                }
                const bool attention = watcher.stop();
                sink.finishProc(outputs);
                w.finish();
                if (attention) acknowledgeAttention(w);
                continue;
            }
            if (msg->type == 0x0E) {  // transaction manager request: nothing to do in autocommit mode
                w.done(0xFD, 0, 0, 0);
                w.finish();
                continue;
            }
            // Any other type after login ends the connection through the outer catch.
            throw ProtocolError("unexpected message type");
        }
    } catch (const std::exception&) {
        // A broken, truncated or dropped connection ends only this client.
    }
    ::shutdown(fd, SHUT_RDWR);
    // Only a session that openSession received is closed.
    if (loggedIn) engine_.closeSession(session);
}

}  // namespace testserver
