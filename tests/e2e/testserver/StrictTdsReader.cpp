// Each token's layout as [MS-TDS] 2.2.7 gives it, field by field, with the width the level
// decides; section numbers are those of the document's current revision.
#include "StrictTdsReader.h"

#include <cstring>

namespace tdsdoc {

namespace {

bool from72(std::uint32_t level) {
    return level >= 0x72000000u;
}

std::string hex(std::uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return {digits[v >> 4], digits[v & 0xF]};
}

std::string utf8FromUtf16le(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        std::uint32_t cp =
            static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 < bytes.size()) {
            const std::uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) |
                                     (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The integer and string forms of [MS-TDS] 2.2.5.1, little-endian, each read
// checked against what is left.
class Bytes {
public:
    Bytes(std::string_view data, std::size_t base) : data_(data), base_(base) {}

    std::size_t offset() const { return base_ + pos_; }
    std::size_t left() const { return data_.size() - pos_; }
    bool atEnd() const { return pos_ == data_.size(); }
    [[noreturn]] void fail(const std::string& what) const { throw StreamError(offset(), what); }

    std::string_view take(std::size_t n, const char* field) {
        if (n > left())
            fail(std::string(field) + " runs past the end of the reply");
        auto out = data_.substr(pos_, n);
        pos_ += n;
        return out;
    }
    std::uint64_t little(std::size_t n, const char* field) {
        auto b = take(n, field);
        std::uint64_t v = 0;
        for (std::size_t i = 0; i < n; ++i)
            v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
        return v;
    }
    std::uint8_t byte(const char* field) { return static_cast<std::uint8_t>(little(1, field)); }
    std::uint16_t ushort(const char* field) { return static_cast<std::uint16_t>(little(2, field)); }
    std::uint32_t ulong(const char* field) { return static_cast<std::uint32_t>(little(4, field)); }
    std::int32_t slong(const char* field) { return static_cast<std::int32_t>(ulong(field)); }
    std::uint64_t ulonglong(const char* field) { return little(8, field); }
    std::string bVarchar(const char* field) {
        return utf8FromUtf16le(take(2u * byte(field), field));
    }
    std::string usVarchar(const char* field) {
        return utf8FromUtf16le(take(2u * ushort(field), field));
    }
    std::string bVarbyte(const char* field) { return std::string(take(byte(field), field)); }

    // The body of a token whose Length field counts the bytes that follow it.
    Bytes sub(std::size_t n, const char* field) {
        const std::size_t at = offset();
        return Bytes(take(n, field), at);
    }

private:
    std::string_view data_;
    std::size_t base_;
    std::size_t pos_ = 0;
};

namespace type {
// [MS-TDS] 2.2.5.4.3 Variable-Length Data Types (BYTELEN_TYPE and USHORTLEN_TYPE).
constexpr std::uint8_t IntN = 0x26;
constexpr std::uint8_t BitN = 0x68;
constexpr std::uint8_t DecimalN = 0x6A;
constexpr std::uint8_t NumericN = 0x6C;
constexpr std::uint8_t FltN = 0x6D;
constexpr std::uint8_t DateTimN = 0x6F;
constexpr std::uint8_t BigVarChar = 0xA7;
constexpr std::uint8_t BigChar = 0xAF;
constexpr std::uint8_t NVarChar = 0xE7;
constexpr std::uint8_t NChar = 0xEF;
} // namespace type

bool isCharacter(std::uint8_t t) {
    return t == type::BigVarChar || t == type::BigChar || t == type::NVarChar || t == type::NChar;
}
bool isWide(std::uint8_t t) {
    return t == type::NVarChar || t == type::NChar;
}

// The length a DECIMALN/NUMERICN of this precision takes: the storage bytes "decimal and
// numeric (Transact-SQL)" gives for it, sent as a sign byte and the magnitude.
std::uint16_t decimalLength(std::uint8_t precision) {
    if (precision <= 9)
        return 5;
    if (precision <= 19)
        return 9;
    if (precision <= 28)
        return 13;
    return 17;
}

// TYPE_INFO ([MS-TDS] 2.2.5.6), for the types a result of the run can carry; every other type,
// the fixed-length ones included, is refused rather than guessed.
TypeInfo readTypeInfo(Bytes& b, std::uint32_t level) {
    TypeInfo t;
    const std::size_t at = b.offset();
    t.type = b.byte("TYPE_INFO type");
    switch (t.type) {
    case type::IntN:
    case type::BitN:
    case type::FltN:
    case type::DateTimN: {
        t.maxLength = b.byte("TYPE_VARLEN (BYTELEN)");
        const bool ok = (t.type == type::IntN && (t.maxLength == 1 || t.maxLength == 2 ||
                                                  t.maxLength == 4 || t.maxLength == 8)) ||
                        (t.type == type::BitN && t.maxLength == 1) ||
                        ((t.type == type::FltN || t.type == type::DateTimN) &&
                         (t.maxLength == 4 || t.maxLength == 8));
        if (!ok)
            throw StreamError(at, "a length of " + std::to_string(t.maxLength) +
                                      " the type does not have");
        break;
    }
    case type::DecimalN:
    case type::NumericN:
        t.maxLength = b.byte("TYPE_VARLEN (BYTELEN)");
        t.precision = b.byte("PRECISION");
        t.scale = b.byte("SCALE");
        if (t.precision < 1 || t.precision > 38 || t.scale > t.precision)
            throw StreamError(at, "a precision or scale outside 1..38");
        if (t.maxLength != decimalLength(t.precision))
            throw StreamError(at, "a decimal length that does not fit its precision");
        break;
    case type::BigVarChar:
    case type::BigChar:
    case type::NVarChar:
    case type::NChar:
        t.maxLength = b.ushort("TYPE_VARLEN (USHORTCHARBINLEN)");
        if (t.maxLength == 0xFFFF) {
            if (!from72(level))
                throw StreamError(at, "a (max) type before TDS 7.2");
            throw StreamError(at, "a PLP (max) column, which this reader does not take");
        }
        if (t.maxLength > 8000 || (isWide(t.type) && t.maxLength % 2 != 0))
            throw StreamError(at, "a character length the type cannot have");
        // COLLATION ([MS-TDS] 2.2.5.1.2) came with 7.1: every level read here has it.
        t.collation = std::string(b.take(5, "COLLATION"));
        break;
    default:
        throw StreamError(at, "data type 0x" + hex(t.type) + " is not one this reader knows");
    }
    return t;
}

// TYPE_VARBYTE of [MS-TDS] for a value of type t: a BYTELEN or USHORTCHARBINLEN length, then
// the value; a length of 0 (GEN_NULL) or 0xFFFF (CHARBIN_NULL) is NULL.
Value readValue(Bytes& b, const TypeInfo& t) {
    const std::size_t at = b.offset();
    if (isCharacter(t.type)) {
        const std::uint16_t len = b.ushort("USHORTCHARBINLEN");
        if (len == 0xFFFF)
            return std::monostate{}; // CHARBIN_NULL
        if (len > t.maxLength)
            throw StreamError(at, "a value longer than its column's TYPE_VARLEN");
        if (isWide(t.type) && len % 2 != 0)
            throw StreamError(at, "an odd byte count in UTF-16 text");
        const auto data = b.take(len, "character data");
        return isWide(t.type) ? utf8FromUtf16le(data) : std::string(data);
    }
    const std::uint8_t len = b.byte("BYTELEN");
    if (len == 0)
        return std::monostate{}; // GEN_NULL
    if (len != t.maxLength)
        throw StreamError(at, "a value whose length differs from its column's");
    switch (t.type) {
    case type::IntN: {
        std::uint64_t v = b.little(len, "integer");
        if (len < 8 && (v >> (8 * len - 1)) & 1u)
            v |= ~0ull << (8 * len);
        return static_cast<std::int64_t>(v);
    }
    case type::BitN: {
        const std::uint8_t v = b.byte("bit");
        if (v > 1)
            throw StreamError(at, "a bit that is neither 0 nor 1");
        return static_cast<std::int64_t>(v);
    }
    case type::FltN: {
        if (len == 4) {
            const std::uint32_t bits = b.ulong("real");
            float f;
            std::memcpy(&f, &bits, 4);
            return static_cast<double>(f);
        }
        const std::uint64_t bits = b.ulonglong("float");
        double d;
        std::memcpy(&d, &bits, 8);
        return d;
    }
    case type::DateTimN: {
        DateTime dt;
        if (len == 4) {
            dt.days = b.ushort("smalldatetime days");
            dt.ticks = b.ushort("smalldatetime minutes");
        } else {
            dt.days = b.slong("datetime days");
            dt.ticks = b.ulong("datetime ticks");
        }
        return dt;
    }
    default: { // DECIMALN, NUMERICN: a sign byte, then the magnitude
        Decimal d;
        const std::uint8_t sign = b.byte("decimal sign");
        if (sign > 1)
            throw StreamError(at, "a decimal sign that is neither 0 nor 1");
        d.positive = sign == 1;
        d.magnitude = std::string(b.take(len - 1u, "decimal magnitude"));
        d.scale = t.scale;
        return d;
    }
    }
}

class Decoder {
public:
    Decoder(std::string_view stream, std::uint32_t level) : b_(stream, 0), level_(level) {}

    Reply run() {
        if (level_ != Tds71 && level_ != Tds72 && level_ != Tds73 && level_ != Tds74)
            throw StreamError(0, "a level this reader does not know");
        bool ended = false;
        while (!b_.atEnd()) {
            if (ended)
                b_.fail("bytes after the final DONE");
            const std::size_t at = b_.offset();
            const std::uint8_t token = b_.byte("token type");
            switch (token) {
            case 0x81:
                colMetadata();
                break;
            case 0xD1:
                row(at);
                break;
            case 0xAA:
            case 0xAB:
                message(token == 0xAA);
                break;
            case 0xE3:
                envChange();
                break;
            case 0xAD:
                loginAck(at);
                break;
            case 0x79:
                returnStatus();
                break;
            case 0xAC:
                returnValue();
                break;
            case 0xFD:
            case 0xFE:
            case 0xFF:
                ended = done(token, at);
                break;
            default:
                throw StreamError(at, "token 0x" + hex(token) + " is not one this reader knows");
            }
        }
        if (!ended)
            b_.fail("the reply ends without a final DONE or DONEPROC");
        return reply_;
    }

private:
    std::uint32_t userType() {
        return from72(level_) ? b_.ulong("UserType (ULONG)") : b_.ushort("UserType (USHORT)");
    }

    // Fields whose Length is declared up front must fill exactly that length.
    static void mustFill(const Bytes& body, const char* token) {
        if (!body.atEnd())
            body.fail(std::to_string(body.left()) + " bytes of " + token +
                      " that no field accounts for");
    }

    // 2.2.7.4 COLMETADATA
    void colMetadata() {
        reply_.tokens.push_back("COLMETADATA");
        const std::uint16_t count = b_.ushort("Count");
        ResultSet set;
        if (count != 0xFFFF) { // 0xFFFF is NoMetaData
            for (std::uint16_t i = 0; i < count; ++i) {
                Column c;
                c.userType = userType();
                c.flags = b_.ushort("Flags");
                c.type = readTypeInfo(b_, level_);
                // TableName only follows text, ntext and image, which readTypeInfo refuses.
                c.name = b_.bVarchar("ColName");
                set.columns.push_back(std::move(c));
            }
        }
        reply_.sets.push_back(std::move(set));
        haveColumns_ = count != 0xFFFF;
    }

    // 2.2.7.20 ROW
    void row(std::size_t at) {
        reply_.tokens.push_back("ROW");
        if (!haveColumns_)
            throw StreamError(at, "a ROW without a COLMETADATA before it");
        ResultSet& set = reply_.sets.back();
        std::vector<Value> values;
        for (const Column& c : set.columns)
            values.push_back(readValue(b_, c.type));
        set.rows.push_back(std::move(values));
    }

    // 2.2.7.10 ERROR and 2.2.7.13 INFO: LineNumber is a USHORT before 7.2 and a LONG from 7.2.
    void message(bool isError) {
        reply_.tokens.push_back(isError ? "ERROR" : "INFO");
        const std::uint16_t length = b_.ushort("Length");
        Bytes body = b_.sub(length, isError ? "ERROR" : "INFO");
        Message m;
        m.isError = isError;
        m.number = body.slong("Number");
        m.state = body.byte("State");
        m.cls = body.byte("Class");
        m.text = body.usVarchar("MsgText");
        m.server = body.bVarchar("ServerName");
        m.proc = body.bVarchar("ProcName");
        m.line =
            from72(level_) ? body.ulong("LineNumber (LONG)") : body.ushort("LineNumber (USHORT)");
        mustFill(body, isError ? "ERROR" : "INFO");
        reply_.messages.push_back(std::move(m));
    }

    // 2.2.7.9 ENVCHANGE: the form of NewValue and OldValue depends on Type.
    void envChange() {
        reply_.tokens.push_back("ENVCHANGE");
        const std::uint16_t length = b_.ushort("Length");
        Bytes body = b_.sub(length, "ENVCHANGE");
        EnvChange e;
        e.type = body.byte("Type");
        switch (e.type) {
        case 1: // Database
        case 2: // Language
        case 3: // Character set
        case 4: // Packet size
            e.newValue = body.bVarchar("NewValue (B_VARCHAR)");
            e.oldValue = body.bVarchar("OldValue (B_VARCHAR)");
            break;
        case 7: // SQL Collation
            e.newValue = body.bVarbyte("NewValue (B_VARBYTE)");
            e.oldValue = body.bVarbyte("OldValue (B_VARBYTE)");
            break;
        case 8:  // Begin Transaction
        case 9:  // Commit Transaction
        case 10: // Rollback Transaction
            if (!from72(level_))
                body.fail("a transaction ENVCHANGE before TDS 7.2");
            e.newValue = body.bVarbyte("NewValue (B_VARBYTE)");
            e.oldValue = body.bVarbyte("OldValue (B_VARBYTE)");
            break;
        default:
            body.fail("ENVCHANGE type " + std::to_string(e.type) + " is not one this reader knows");
        }
        mustFill(body, "ENVCHANGE");
        reply_.envChanges.push_back(std::move(e));
    }

    // 2.2.7.14 LOGINACK; TDSVersion with its most significant byte first, as the version values
    // read (0x74000004 is 74 00 00 04).
    void loginAck(std::size_t at) {
        reply_.tokens.push_back("LOGINACK");
        if (reply_.loginAck)
            throw StreamError(at, "a second LOGINACK");
        const std::uint16_t length = b_.ushort("Length");
        Bytes body = b_.sub(length, "LOGINACK");
        LoginAck a;
        a.interface = body.byte("Interface");
        if (a.interface > 1)
            body.fail("an Interface that is neither SQL_DFLT nor SQL_TSQL");
        auto v = body.take(4, "TDSVersion");
        for (char c : v)
            a.tdsVersion = (a.tdsVersion << 8) | static_cast<unsigned char>(c);
        a.progName = body.bVarchar("ProgName");
        a.major = body.byte("MajorVer");
        a.minor = body.byte("MinorVer");
        a.build = static_cast<std::uint16_t>(body.byte("BuildNumHi") << 8);
        a.build = static_cast<std::uint16_t>(a.build | body.byte("BuildNumLow"));
        mustFill(body, "LOGINACK");
        reply_.loginAck = a;
    }

    // 2.2.7.18 RETURNSTATUS
    void returnStatus() {
        reply_.tokens.push_back("RETURNSTATUS");
        reply_.returnStatus = b_.slong("Value");
    }

    // 2.2.7.19 RETURNVALUE
    void returnValue() {
        reply_.tokens.push_back("RETURNVALUE");
        ReturnValue r;
        r.ordinal = b_.ushort("ParamOrdinal");
        r.name = b_.bVarchar("ParamName");
        const std::size_t at = b_.offset();
        r.status = b_.byte("Status");
        if (r.status != 0x01 && r.status != 0x02)
            throw StreamError(at, "a Status that is neither output parameter nor UDF value");
        r.column.userType = userType();
        r.column.flags = b_.ushort("Flags");
        r.column.type = readTypeInfo(b_, level_);
        r.value = readValue(b_, r.column.type);
        reply_.returnValues.push_back(std::move(r));
    }

    // 2.2.7.6 DONE, 2.2.7.8 DONEPROC, 2.2.7.7 DONEINPROC: DoneRowCount is a LONG before 7.2 and
    // a ULONGLONG from 7.2. True when this one ends the reply.
    bool done(std::uint8_t token, std::size_t at) {
        reply_.tokens.push_back(token == 0xFD ? "DONE" : token == 0xFE ? "DONEPROC" : "DONEINPROC");
        Done d;
        d.token = token;
        d.status = b_.ushort("Status");
        constexpr std::uint16_t known =
            0x0001 | 0x0002 | 0x0004 | 0x0010 | 0x0020 | 0x0080 | 0x0100;
        if (d.status & ~known)
            throw StreamError(at, "a DONE status bit the document does not define");
        d.curCmd = b_.ushort("CurCmd");
        if (from72(level_)) {
            d.rowCount = b_.ulonglong("DoneRowCount (ULONGLONG)");
        } else {
            const std::int32_t n = b_.slong("DoneRowCount (LONG)");
            if (n < 0)
                throw StreamError(at, "a negative row count");
            d.rowCount = static_cast<std::uint64_t>(n);
        }
        reply_.dones.push_back(d);
        return token != 0xFF && !(d.status & 0x0001);
    }

    Bytes b_;
    std::uint32_t level_;
    Reply reply_;
    bool haveColumns_ = false;
};

} // namespace

Reply decodeReply(std::string_view stream, std::uint32_t tdsVersion) {
    return Decoder(stream, tdsVersion).run();
}

std::string joinReplyPackets(std::string_view packets) {
    std::string data;
    std::size_t at = 0;
    bool last = false;
    while (at < packets.size()) {
        if (last)
            throw StreamError(at, "a packet after the one that ended the message");
        if (packets.size() - at < 8)
            throw StreamError(at, "a packet header cut short");
        const auto type = static_cast<unsigned char>(packets[at]);
        const auto status = static_cast<unsigned char>(packets[at + 1]);
        const std::size_t length =
            static_cast<std::size_t>(static_cast<unsigned char>(packets[at + 2])) << 8 |
            static_cast<unsigned char>(packets[at + 3]);
        if (type != 0x04)
            throw StreamError(at, "a packet of type " + std::to_string(type) + " in a reply");
        if (length < 8 || length > packets.size() - at)
            throw StreamError(at, "a packet length the bytes do not hold");
        last = (status & 0x01) != 0;
        data.append(packets.substr(at + 8, length - 8));
        at += length;
    }
    if (!last)
        throw StreamError(at, "a message without its end-of-message packet");
    return data;
}

} // namespace tdsdoc
