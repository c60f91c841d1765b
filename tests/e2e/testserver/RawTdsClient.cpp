// Requests as [MS-TDS] 2.2.6 lays them out: PRELOGIN (2.2.6.5), LOGIN7 (2.2.6.4), SQLBatch
// (2.2.6.7) and RPC Request (2.2.6.6), each in one packet (2.2.3.1).
#include "RawTdsClient.h"

#include "StrictTdsReader.h"

#include <arpa/inet.h>
#include <initializer_list>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tdsdoc {

namespace {

// SQL_Latin1_General_CP1_CI_AS: LCID 0x0409, flags ignore case, width and kana; sort id 52.
const std::string kCollation("\x09\x04\xD0\x00\x34", 5);

void put16(std::string& s, std::uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(s, static_cast<std::uint16_t>(v >> 16));
}
void set16(std::string& s, std::size_t at, std::size_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

// Only ASCII is sent by these tests; each character becomes one UTF-16LE unit.
std::string utf16(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

} // namespace

RawTdsClient::RawTdsClient(int port, std::uint32_t tdsVersion) : tdsVersion_(tdsVersion) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0)
        return;
    timeval wait{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

RawTdsClient::~RawTdsClient() {
    if (fd_ >= 0)
        ::close(fd_);
}

void RawTdsClient::send(std::uint8_t type, const std::string& body) {
    const std::size_t length = body.size() + 8;
    if (length > 0xFFFF)
        throw std::runtime_error("request too large for one packet");
    std::string packet{static_cast<char>(type),
                       0x01,
                       static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF),
                       0,
                       0,
                       1,
                       0};
    packet += body;
    for (std::size_t sent = 0; sent < packet.size();) {
        const ssize_t n = ::send(fd_, packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            throw std::runtime_error("the server closed the connection");
        sent += static_cast<std::size_t>(n);
    }
}

std::string RawTdsClient::receive() {
    // Bytes past the end of this reply stay for the next: the acknowledgement of an ATTENTION
    // may follow the cut reply at once.
    std::size_t at = 0; // start of the packet being read
    char buf[8192];
    for (;;) {
        while (unread_.size() - at >= 8) {
            const std::size_t length =
                static_cast<std::size_t>(static_cast<unsigned char>(unread_[at + 2])) << 8 |
                static_cast<unsigned char>(unread_[at + 3]);
            if (length < 8 || unread_.size() - at < length)
                break;
            if (unread_[at + 1] & 0x01) {
                const std::string packets = unread_.substr(0, at + length);
                unread_.erase(0, at + length);
                return joinReplyPackets(packets);
            }
            at += length;
        }
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            throw std::runtime_error("the connection ended before the reply did");
        unread_.append(buf, static_cast<std::size_t>(n));
    }
}

int RawTdsClient::preLogin(std::uint8_t encryption) {
    // VERSION (6 bytes) and ENCRYPTION (1 byte) behind an option table of 2 * 5 + 1 bytes.
    std::string body("\x00\x00\x0B\x00\x06\x01\x00\x11\x00\x01\xFF", 11);
    body += std::string("\x0C\x00\x00\x00\x00\x00", 6);
    body += static_cast<char>(encryption);
    send(0x12, body);
    const std::string reply = receive();
    for (std::size_t at = 0; at + 5 <= reply.size() && reply[at] != '\xFF'; at += 5) {
        const std::size_t offset =
            static_cast<std::size_t>(static_cast<unsigned char>(reply[at + 1])) << 8 |
            static_cast<unsigned char>(reply[at + 2]);
        if (reply[at] == '\x01' && offset < reply.size())
            return static_cast<unsigned char>(reply[offset]);
    }
    return -1;
}

std::string RawTdsClient::login(const std::string& user, const std::string& password) {
    // The fixed part ends after cbSSPILong from 7.2 on, after ibAtchDBFile/cchAtchDBFile before.
    const std::size_t fixed = tdsVersion_ >= Tds72 ? 94 : 86;
    std::string body(fixed, '\0');
    set16(body, 4, tdsVersion_ & 0xFFFF);
    set16(body, 6, tdsVersion_ >> 16);
    set16(body, 8, 4096);               // PacketSize
    body[24] = static_cast<char>(0xE0); // OptionFlags1: USE_DB, INIT_DB_FATAL, SET_LANG
    body[25] = 0x03;                    // OptionFlags2: INIT_LANG_FATAL, ODBC
    std::string pw = utf16(password);
    for (char& ch : pw) { // nibbles swapped, then XOR 0xA5
        const auto b = static_cast<unsigned char>(ch);
        ch = static_cast<char>((((b << 4) | (b >> 4)) & 0xFF) ^ 0xA5);
    }
    const std::string u = utf16(user);
    // Every other offset/length pair points behind the data with a length of 0; ClientID (72..77)
    // is no such pair, and cbSSPILong (90) is a DWORD length.
    const std::size_t end = fixed + u.size() + pw.size();
    for (std::size_t field :
         std::initializer_list<std::size_t>{36, 48, 52, 56, 60, 64, 68, 78, 82, 86})
        if (field < fixed)
            set16(body, field, end);
    set16(body, 40, fixed);
    set16(body, 42, user.size());
    set16(body, 44, fixed + u.size());
    set16(body, 46, password.size());
    body += u + pw;
    set16(body, 0, body.size());
    send(0x10, body);
    return receive();
}

std::string RawTdsClient::allHeaders() const {
    if (tdsVersion_ < Tds72)
        return {};
    // One transaction descriptor header (type 2): no transaction, one request outstanding.
    std::string h;
    put32(h, 22);
    put32(h, 18);
    put16(h, 2);
    put32(h, 0);
    put32(h, 0);
    put32(h, 1);
    return h;
}

std::string RawTdsClient::batch(const std::string& sql) {
    send(0x01, allHeaders() + utf16(sql));
    return receive();
}

void RawTdsClient::sendBatch(const std::string& sql) {
    send(0x01, allHeaders() + utf16(sql));
}

void RawTdsClient::attention() {
    send(0x06, {});
}

std::string RawTdsClient::rpc(std::uint16_t procId, const std::vector<RpcParam>& params) {
    std::string body = allHeaders();
    put16(body, 0xFFFF); // ProcIDSwitch
    put16(body, procId);
    put16(body, 0); // OptionFlags
    for (const RpcParam& p : params) {
        body += static_cast<char>(p.name.size());
        body += utf16(p.name);
        body += static_cast<char>(p.kind == RpcParam::Kind::IntOutput ? 0x01 : 0x00); // fByRefValue
        if (p.kind == RpcParam::Kind::Text) {
            const std::string value = utf16(p.text);
            body += '\xE7'; // NVARCHARTYPE
            put16(body, 8000);
            body += kCollation;
            put16(body, static_cast<std::uint16_t>(value.size()));
            body += value;
        } else {
            body += '\x26'; // INTNTYPE
            body += '\x04';
            if (p.kind == RpcParam::Kind::IntOutput) {
                body += '\x00';
            } else {
                body += '\x04';
                put32(body, static_cast<std::uint32_t>(p.number));
            }
        }
    }
    send(0x03, body);
    return receive();
}

} // namespace tdsdoc
