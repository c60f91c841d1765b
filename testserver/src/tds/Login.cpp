// PRELOGIN (version and encryption) and LOGIN7 (the login, its database and the protocol level).
#include "tds/Login.h"

#include <algorithm>
#include <cstdio>

#include "engine/Lexer.h"

namespace testserver {

namespace {

namespace prelogin {
constexpr std::uint8_t Version = 0x00;
constexpr std::uint8_t Encryption = 0x01;
constexpr std::uint8_t InstOpt = 0x02;
constexpr std::uint8_t ThreadId = 0x03;
constexpr std::uint8_t Mars = 0x04;
constexpr std::uint8_t Terminator = 0xFF;
}  // namespace prelogin

namespace encrypt {
constexpr std::uint8_t Off = 0x00;
constexpr std::uint8_t On = 0x01;
constexpr std::uint8_t NotSup = 0x02;
constexpr std::uint8_t Req = 0x03;
}  // namespace encrypt

struct ProductVersion {
    unsigned major = 16, minor = 0, build = 1000, sub = 0;
};

ProductVersion productVersion(const std::string& text) {
    ProductVersion v;
    unsigned parts[4] = {16, 0, 1000, 0};
    std::sscanf(text.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
    v.major = parts[0] & 0xFF;
    v.minor = parts[1] & 0xFF;
    v.build = parts[2] & 0xFFFF;
    v.sub = parts[3] & 0xFFFF;
    return v;
}

// The client's ENCRYPTION option; a client that names none offers none.
std::uint8_t clientEncryption(std::string_view body) {
    Reader r(body);
    for (;;) {
        const std::uint8_t token = r.u8();
        if (token == prelogin::Terminator) return encrypt::NotSup;
        const std::size_t offset = static_cast<std::size_t>(r.u8()) << 8 | r.u8();
        const std::size_t length = static_cast<std::size_t>(r.u8()) << 8 | r.u8();
        if (offset + length > body.size()) throw ProtocolError("PRELOGIN option outside the message");
        if (token == prelogin::Encryption) {
            if (length < 1) throw ProtocolError("empty PRELOGIN encryption option");
            return static_cast<std::uint8_t>(body[offset]);
        }
    }
}

std::string readLoginString(std::string_view body, std::size_t fieldOffset) {
    Reader r(body);
    r.skip(fieldOffset);
    const std::uint16_t off = r.u16();
    const std::uint16_t len = r.u16();
    if (static_cast<std::size_t>(off) + 2u * len > body.size()) throw ProtocolError("login field outside the message");
    return std::string(body.substr(off, 2u * len));
}

std::string decodePassword(std::string bytes) {
    for (char& ch : bytes) {
        auto b = static_cast<unsigned char>(ch) ^ 0xA5u;
        b = ((b << 4) | (b >> 4)) & 0xFFu;
        ch = static_cast<char>(b);
    }
    return utf16leToUtf8(bytes);
}

void loginAck(Writer& w, std::uint32_t version, const ProductVersion& product) {
    const std::string name = utf8ToUtf16le("Microsoft SQL Server");
    w.u8(0xAD);
    w.u16(static_cast<std::uint16_t>(1 + 4 + 1 + name.size() + 4));
    w.u8(1);  // SQL_TSQL
    w.u8(static_cast<std::uint8_t>(version >> 24));
    w.u8(static_cast<std::uint8_t>(version >> 16));
    w.u8(static_cast<std::uint8_t>(version >> 8));
    w.u8(static_cast<std::uint8_t>(version));
    w.u8(static_cast<std::uint8_t>(name.size() / 2));
    w.raw(name);
    w.u8(static_cast<std::uint8_t>(product.major));
    w.u8(static_cast<std::uint8_t>(product.minor));
    w.u8(static_cast<std::uint8_t>(product.build >> 8));
    w.u8(static_cast<std::uint8_t>(product.build));
}

}  // namespace

std::string tdsVersionName(std::uint32_t version) {
    return std::to_string(version >> 28) + "." + std::to_string((version >> 24) & 0x0F);
}

Secured answerPreLogin(std::string_view body, Writer& w, const ServerOptions& options, int sessionId) {
    const std::uint8_t offered = clientEncryption(body);
    std::uint8_t answer = encrypt::NotSup;
    Secured secured = Secured::No;
    switch (options.encryption) {
        case Encryption::None:
            break;
        case Encryption::Login:
            if (offered == encrypt::Off) {
                answer = encrypt::Off;
                secured = Secured::LoginOnly;
            } else if (offered == encrypt::On || offered == encrypt::Req) {
                answer = encrypt::On;
                secured = Secured::Whole;
            }
            break;
        case Encryption::Forced:
            if (offered == encrypt::NotSup) {
                answer = encrypt::Req;
                secured = Secured::Refused;
            } else {
                answer = encrypt::On;
                secured = Secured::Whole;
            }
            break;
    }
    const ProductVersion product = productVersion(options.productVersion);
    // Option table: token, offset and length, both big-endian; the data follows the terminator.
    const std::uint8_t table[][3] = {{prelogin::Version, 26, 6},  {prelogin::Encryption, 32, 1}, {prelogin::InstOpt, 33, 1},
                                     {prelogin::ThreadId, 34, 4}, {prelogin::Mars, 38, 1}};
    for (const auto& o : table) {
        w.u8(o[0]);
        w.u8(0);
        w.u8(o[1]);
        w.u8(0);
        w.u8(o[2]);
    }
    w.u8(prelogin::Terminator);
    w.u8(static_cast<std::uint8_t>(product.major));
    w.u8(static_cast<std::uint8_t>(product.minor));
    w.u8(static_cast<std::uint8_t>(product.build >> 8));
    w.u8(static_cast<std::uint8_t>(product.build));
    w.u8(static_cast<std::uint8_t>(product.sub >> 8));
    w.u8(static_cast<std::uint8_t>(product.sub));
    w.u8(answer);
    w.u8(0);
    w.u32(static_cast<std::uint32_t>(sessionId));
    w.u8(0);
    return secured;
}

LoginAnswer answerLogin(std::string_view body, Writer& w, const ServerOptions& options, Engine& engine) {
    LoginAnswer a;
    Reader lr(body);
    lr.u32();
    const std::uint32_t clientVersion = lr.u32();
    const std::uint32_t requestedSize = lr.u32();
    lr.skip(12);
    lr.u8();
    const std::uint8_t flags2 = lr.u8();
    if (clientVersion < tds::V7_0) throw ProtocolError("a LOGIN7 below TDS 7.0");
    // A server answers a newer client at its own level, an older one at the client's.
    a.tdsVersion = std::min(clientVersion, options.tdsVersion);
    w.setTdsVersion(a.tdsVersion);
    a.user = utf16leToUtf8(readLoginString(body, 40));
    const std::string password = decodePassword(readLoginString(body, 44));
    const std::string database = utf16leToUtf8(readLoginString(body, 68));
    a.hostName = utf16leToUtf8(readLoginString(body, 36));
    a.programName = utf16leToUtf8(readLoginString(body, 48));

    auto refuse = [&](int number, const std::string& text, int cls) {
        w.message(true, number, 1, static_cast<std::uint8_t>(cls), text, "", 1);
    };
    if (flags2 & 0x80) {
        refuse(18452, "Login failed. The login is from an untrusted domain and cannot be used with Windows authentication.", 14);
    } else {
        for (const auto& [name, pw] : options.logins) {
            if (lower(name) == lower(a.user) && pw == password) a.accepted = true;
        }
        if (!a.accepted) refuse(18456, "Login failed for user '" + a.user + "'.", 14);
    }
    a.database = "master";
    if (a.accepted && !database.empty()) {
        if (auto found = engine.findDatabase(database)) {
            a.database = *found;
        } else {
            refuse(4060, "Cannot open database \"" + database + "\" requested by the login. The login failed.", 11);
            refuse(18456, "Login failed for user '" + a.user + "'.", 14);
            a.accepted = false;
        }
    }
    if (!a.accepted) {
        w.done(0xFD, done::Error, 0, 0);
        return a;
    }
    a.packetSize = requestedSize == 0 ? 4096 : std::min<std::size_t>(std::max<std::size_t>(requestedSize, 512), 32767);
    w.envChange(1, a.database, "master");
    w.message(false, 5701, 2, 0, "Changed database context to '" + a.database + "'.", "", 1);
    if (tds::hasCollations(a.tdsVersion)) w.collationChange();
    w.envChange(2, "us_english", "");
    w.message(false, 5703, 1, 0, "Changed language setting to us_english.", "", 1);
    w.envChange(4, std::to_string(a.packetSize), "4096");
    loginAck(w, a.tdsVersion, productVersion(options.productVersion));
    w.done(0xFD, 0, 0, 0);
    return a;
}

}  // namespace testserver
