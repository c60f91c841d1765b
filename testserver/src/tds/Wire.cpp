// Byte-level pieces of the TDS protocol.
#include "tds/Wire.h"

#include <algorithm>

namespace testserver {

const std::string_view kDefaultCollation("\x09\x04\xD0\x00\x34", 5);
const std::string_view kServerName = "MOKSTEST";

std::string utf16leToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() / 2);
    const std::size_t n = bytes.size() / 2;
    auto unit = [&](std::size_t i) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (std::size_t i = 0; i < n; ++i) {
        std::uint32_t cp = unit(i);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n) {
            const std::uint32_t lo = unit(i + 1);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                ++i;
            }
        }
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToUtf16le(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&](std::uint32_t u) {
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>((u >> 8) & 0xFF));
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        auto cont = [&](std::size_t k) {
            return i + k < text.size() && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        };
        auto bits = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0 && cont(1)) {
            cp = ((c & 0x1Fu) << 6) | bits(1);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && cont(1) && cont(2)) {
            cp = ((c & 0x0Fu) << 12) | (bits(1) << 6) | bits(2);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
            cp = ((c & 0x07u) << 18) | (bits(1) << 12) | (bits(2) << 6) | bits(3);
            len = 4;
        } else {
            cp = c;  // a lone byte of another code page: keep it as Latin-1
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put(0xD800 + (cp >> 10));
            put(0xDC00 + (cp & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::uint8_t Reader::u8() { return static_cast<std::uint8_t>(bytes(1)[0]); }

std::uint16_t Reader::u16() {
    auto b = bytes(2);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[0]) | (static_cast<unsigned char>(b[1]) << 8));
}

std::uint32_t Reader::u32() {
    const std::uint32_t lo = u16();
    const std::uint32_t hi = u16();
    return lo | (hi << 16);
}

std::uint64_t Reader::u64() {
    const std::uint64_t lo = u32();
    const std::uint64_t hi = u32();
    return lo | (hi << 32);
}

std::string_view Reader::bytes(std::size_t n) {
    if (n > data_.size() - pos_) throw ProtocolError("message shorter than its contents claim");
    auto out = data_.substr(pos_, n);
    pos_ += n;
    return out;
}

void Writer::u16(std::uint16_t v) {
    u8(static_cast<std::uint8_t>(v & 0xFF));
    u8(static_cast<std::uint8_t>(v >> 8));
}

void Writer::u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
    u16(static_cast<std::uint16_t>(v >> 16));
}

void Writer::u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
    u32(static_cast<std::uint32_t>(v >> 32));
}

void Writer::bVarchar(std::string_view utf8) {
    std::string w = utf8ToUtf16le(utf8);
    if (w.size() > 255 * 2) w.resize(255 * 2);
    u8(static_cast<std::uint8_t>(w.size() / 2));
    raw(w);
}

void Writer::usVarchar(std::string_view utf8) {
    std::string w = utf8ToUtf16le(utf8);
    if (w.size() > 65535u * 2) w.resize(65535u * 2);
    u16(static_cast<std::uint16_t>(w.size() / 2));
    raw(w);
}

void Writer::envChange(std::uint8_t type, std::string_view newValue, std::string_view oldValue) {
    const std::string n = utf8ToUtf16le(newValue);
    const std::string o = utf8ToUtf16le(oldValue);
    u8(0xE3);
    u16(static_cast<std::uint16_t>(1 + 1 + n.size() + 1 + o.size()));
    u8(type);
    u8(static_cast<std::uint8_t>(n.size() / 2));
    raw(n);
    u8(static_cast<std::uint8_t>(o.size() / 2));
    raw(o);
}

void Writer::collationChange() {
    u8(0xE3);
    u16(static_cast<std::uint16_t>(1 + 1 + kDefaultCollation.size() + 1));
    u8(7);
    u8(static_cast<std::uint8_t>(kDefaultCollation.size()));
    raw(kDefaultCollation);
    u8(0);
}

void Writer::message(bool isError, std::int32_t number, std::uint8_t state, std::uint8_t cls,
                     std::string_view text, std::string_view procName, std::uint32_t line) {
    std::string body;
    Writer inner([](std::string_view) {}, 0);
    inner.u32(static_cast<std::uint32_t>(number));
    inner.u8(state);
    inner.u8(cls);
    inner.usVarchar(text);
    inner.bVarchar(kServerName);
    inner.bVarchar(procName);
    // LineNumber is a USHORT before 7.2 ([MS-TDS] 2.2.7.10 ERROR, 2.2.7.13 INFO); a client that
    // reads by the level loses the stream at the first message if it gets four bytes.
    if (tds::isYukonOrLater(tdsVersion_))
        inner.u32(line);
    else
        inner.u16(static_cast<std::uint16_t>(std::min<std::uint32_t>(line, 0xFFFFu)));
    u8(isError ? 0xAA : 0xAB);
    u16(static_cast<std::uint16_t>(inner.buf_.size()));
    raw(inner.buf_);
}

void Writer::userType() {
    if (tds::isYukonOrLater(tdsVersion_))
        u32(0);
    else
        u16(0);
}

void Writer::done(std::uint8_t token, std::uint16_t status, std::uint16_t curCmd, std::uint64_t rows) {
    u8(token);
    u16(status);
    u16(curCmd);
    if (tds::isYukonOrLater(tdsVersion_))
        u64(rows);
    else  // a LONG before 7.2: a count past its range is sent as the largest it holds
        u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, 0x7FFFFFFFu)));
}

void Writer::sendPacket(std::string_view body, bool last) {
    std::string p;
    p.reserve(body.size() + 8);
    const std::size_t len = body.size() + 8;
    p.push_back(static_cast<char>(packet::Reply));
    p.push_back(static_cast<char>(last ? 0x01 : 0x00));
    p.push_back(static_cast<char>((len >> 8) & 0xFF));
    p.push_back(static_cast<char>(len & 0xFF));
    p.push_back(0);
    p.push_back(0);
    p.push_back(static_cast<char>(packetId_++));
    p.push_back(0);
    p.append(body);
    send_(p);
}

void Writer::flushFull() {
    const std::size_t chunk = packetSize_ - 8;
    if (buf_.size() <= chunk) return;
    std::size_t off = 0;
    // Keep at least one byte back so that the final packet is never empty.
    while (buf_.size() - off > chunk) {
        sendPacket(std::string_view(buf_).substr(off, chunk), false);
        off += chunk;
    }
    buf_.erase(0, off);
}

void Writer::finish() {
    flushFull();
    sendPacket(buf_, true);
    buf_.clear();
    packetId_ = 1;
}

}  // namespace testserver
