// Byte-level pieces of the TDS protocol: text conversion, packet framing and token writing.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace testserver {

// Raised when a client sends bytes that do not form a valid message; ends that connection.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string utf16leToUtf8(std::string_view bytes);
std::string utf8ToUtf16le(std::string_view text);

namespace packet {
constexpr std::uint8_t SqlBatch = 0x01;
constexpr std::uint8_t Rpc = 0x03;
constexpr std::uint8_t Reply = 0x04;
constexpr std::uint8_t Attention = 0x06;
constexpr std::uint8_t Login7 = 0x10;
constexpr std::uint8_t PreLogin = 0x12;
}  // namespace packet

// The protocol levels as LOGINACK names them: SQL Server 7.0, 2000, 2005, 2008 and 2012 on.
namespace tds {
constexpr std::uint32_t V7_0 = 0x70000000u;
constexpr std::uint32_t V7_1 = 0x71000001u;
constexpr std::uint32_t V7_2 = 0x72090002u;
constexpr std::uint32_t V7_3 = 0x730B0003u;
constexpr std::uint32_t V7_4 = 0x74000004u;
// Collations in type descriptions and ENVCHANGE came with 7.1.
inline bool hasCollations(std::uint32_t v) { return v >= V7_1; }
// 7.2 widened DONE row counts, user types and message line numbers, and put ALL_HEADERS before
// batches and calls.
inline bool isYukonOrLater(std::uint32_t v) { return v >= 0x72000000u; }
}  // namespace tds

namespace done {
constexpr std::uint16_t More = 0x0001;
constexpr std::uint16_t Error = 0x0002;
constexpr std::uint16_t Count = 0x0010;
constexpr std::uint16_t Attn = 0x0020;
}  // namespace done

// Reads little-endian values from a message body; every overrun is a ProtocolError.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::string_view bytes(std::size_t n);
    void skip(std::size_t n) { bytes(n); }
    std::size_t pos() const { return pos_; }
    std::size_t remaining() const { return data_.size() - pos_; }

private:
    std::string_view data_;
    std::size_t pos_ = 0;
};

// Collects a reply and hands it out as packets of the negotiated size as it grows.
class Writer {
public:
    using Send = std::function<void(std::string_view)>;
    Writer(Send send, std::size_t packetSize) : send_(std::move(send)), packetSize_(packetSize) {}

    // The level the login agreed on; decides the width of row counts, user types and line numbers.
    void setTdsVersion(std::uint32_t v) { tdsVersion_ = v; }
    std::uint32_t tdsVersion() const { return tdsVersion_; }

    void u8(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void raw(std::string_view bytes) { buf_.append(bytes); }
    void bVarchar(std::string_view utf8);   // 1-byte length in characters, UTF-16LE
    void usVarchar(std::string_view utf8);  // 2-byte length in characters, UTF-16LE

    void envChange(std::uint8_t type, std::string_view newValue, std::string_view oldValue);
    void collationChange();
    void userType();  // 0, in the width of the level
    void message(bool isError, std::int32_t number, std::uint8_t state, std::uint8_t cls,
                 std::string_view text, std::string_view procName, std::uint32_t line);
    void done(std::uint8_t token, std::uint16_t status, std::uint16_t curCmd, std::uint64_t rows);

    // Sends full packets; keeps the remainder for more tokens.
    void flushFull();
    // Sends everything that is left, the last packet marked as the end of the message.
    void finish();

    void setPacketSize(std::size_t size) { packetSize_ = size; }

private:
    void sendPacket(std::string_view body, bool last);

    Send send_;
    std::size_t packetSize_;
    std::string buf_;
    std::uint8_t packetId_ = 1;
    std::uint32_t tdsVersion_ = tds::V7_4;
};

// SQL_Latin1_General_CP1_CI_AS as the five collation bytes of the protocol.
extern const std::string_view kDefaultCollation;
extern const std::string_view kServerName;

}  // namespace testserver
