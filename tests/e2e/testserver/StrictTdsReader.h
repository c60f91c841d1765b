// A token-stream decoder written from [MS-TDS] alone, for checking what the stand-in sends: it
// knows the layout of each token it accepts at each protocol level from 7.1 to 7.4 and refuses
// every byte it cannot account for (an unknown token or type, a declared length that disagrees
// with the fields, a value longer than its column, bytes after the final DONE). It shares no code
// with the stand-in's writer or with FreeTDS, so a width the writer gets wrong cannot be read
// "right" by the same mistake.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tdsdoc {

// The levels as LOGIN7 and LOGINACK name them ([MS-TDS] 2.2.6.4, 2.2.7.14).
constexpr std::uint32_t Tds71 = 0x71000001u;
constexpr std::uint32_t Tds72 = 0x72090002u;
constexpr std::uint32_t Tds73 = 0x730B0003u;
constexpr std::uint32_t Tds74 = 0x74000004u;

// Where and why the stream broke the document's rules.
class StreamError : public std::runtime_error {
public:
    StreamError(std::size_t offset, const std::string& what)
        : std::runtime_error("byte " + std::to_string(offset) + ": " + what), offset_(offset) {}
    std::size_t offset() const { return offset_; }

private:
    std::size_t offset_;
};

// A column's or a return value's TYPE_INFO ([MS-TDS] 2.2.5.6).
struct TypeInfo {
    std::uint8_t type = 0;
    std::uint16_t maxLength = 0; // TYPE_VARLEN; for fixed-length types the implied length
    std::uint8_t precision = 0;
    std::uint8_t scale = 0;
    std::optional<std::string> collation; // the five bytes of COLLATION
};

struct Column {
    std::uint32_t userType = 0;
    std::uint16_t flags = 0;
    TypeInfo type;
    std::string name;
};

// A decoded value: NULL, an integer (INTN, BITN), a float (FLTN), a decimal as its digits and
// scale (DECIMALN/NUMERICN), a DATETIMN as days and ticks, or text (UTF-8).
struct Decimal {
    bool positive = true;
    std::string magnitude; // little-endian, 4, 8, 12 or 16 bytes
    std::uint8_t scale = 0;
};
struct DateTime {
    std::int32_t days = 0;
    std::uint32_t ticks = 0; // 1/300 s for datetime, minutes for smalldatetime
};
using Value = std::variant<std::monostate, std::int64_t, double, Decimal, DateTime, std::string>;

struct ResultSet {
    std::vector<Column> columns;
    std::vector<std::vector<Value>> rows;
};

struct Message {
    bool isError = false;
    std::int32_t number = 0;
    std::uint8_t state = 0;
    std::uint8_t cls = 0;
    std::string text;
    std::string server;
    std::string proc;
    std::uint32_t line = 0;
};

struct EnvChange {
    std::uint8_t type = 0;
    std::string newValue; // text for types 1, 2, 4; the raw bytes for type 7
    std::string oldValue;
};

struct LoginAck {
    std::uint8_t interface = 0;
    std::uint32_t tdsVersion = 0;
    std::string progName;
    std::uint8_t major = 0, minor = 0;
    std::uint16_t build = 0;
};

struct Done {
    std::uint8_t token = 0; // 0xFD DONE, 0xFE DONEPROC, 0xFF DONEINPROC
    std::uint16_t status = 0;
    std::uint16_t curCmd = 0;
    std::uint64_t rowCount = 0;
};

struct ReturnValue {
    std::uint16_t ordinal = 0;
    std::string name;
    std::uint8_t status = 0;
    Column column; // user type, flags and type of the value
    Value value;
};

// One reply, in the order its tokens came; `tokens` names them ("ERROR", "ROW", ...).
struct Reply {
    std::vector<std::string> tokens;
    std::vector<Message> messages;
    std::vector<EnvChange> envChanges;
    std::optional<LoginAck> loginAck;
    std::vector<ResultSet> sets;
    std::vector<Done> dones;
    std::optional<std::int32_t> returnStatus;
    std::vector<ReturnValue> returnValues;
};

// Decodes the token stream of one whole reply (the packets' data joined) at `tdsVersion`.
// Throws StreamError at the first byte the document does not account for.
Reply decodeReply(std::string_view stream, std::uint32_t tdsVersion);

// The data of a tabular-result message from its packets ([MS-TDS] 2.2.3.1): each header must
// name type 0x04 and a length the bytes hold, and only the last may carry the end-of-message bit.
std::string joinReplyPackets(std::string_view packets);

} // namespace tdsdoc
