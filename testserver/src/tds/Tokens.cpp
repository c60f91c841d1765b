// COLMETADATA, ROW, DONE, RETURNSTATUS and RETURNVALUE per protocol level.
#include "tds/Tokens.h"

#include <cstring>

namespace testserver {

namespace {

constexpr std::uint8_t kIntN = 0x26;
constexpr std::uint8_t kFltN = 0x6D;
constexpr std::uint8_t kNumericN = 0x6C;
constexpr std::uint8_t kNVarChar = 0xE7;
constexpr std::uint8_t kNChar = 0xEF;
// bigint as TDS 7.0 knows it: numeric(19, 0), a sign byte and eight bytes of magnitude.
constexpr std::uint8_t kBigIntAsNumeric = 9;

}  // namespace

void TokenSink::typeInfo(const Column& c) {
    switch (c.type) {
        case ColType::Int:
            w_.u8(kIntN);
            w_.u8(4);
            break;
        case ColType::BigInt:
            if (tds::hasCollations(w_.tdsVersion())) {
                w_.u8(kIntN);
                w_.u8(8);
            } else {
                w_.u8(kNumericN);
                w_.u8(kBigIntAsNumeric);
                w_.u8(19);
                w_.u8(0);
            }
            break;
        case ColType::Float:
            w_.u8(kFltN);
            w_.u8(8);
            break;
        case ColType::NVarChar:
        case ColType::NChar:
            // Never above 4000 characters, so these fit every level from 7.0 on.
            w_.u8(c.type == ColType::NChar ? kNChar : kNVarChar);
            w_.u16(static_cast<std::uint16_t>(c.length * 2));
            if (tds::hasCollations(w_.tdsVersion())) w_.raw(kDefaultCollation);
            break;
    }
}

void TokenSink::columns(const std::vector<Column>& cols) {
    flushPending(true);
    cols_ = cols;
    w_.u8(0x81);
    w_.u16(static_cast<std::uint16_t>(cols.size()));
    for (const Column& c : cols) {
        w_.userType();
        w_.u16(0x0001);  // nullable
        typeInfo(c);
        w_.bVarchar(c.name);
    }
}

void TokenSink::bigint(const Value& v) {
    const auto x = std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
    if (tds::hasCollations(w_.tdsVersion())) {
        w_.u8(8);
        w_.u64(static_cast<std::uint64_t>(x));
        return;
    }
    w_.u8(kBigIntAsNumeric);
    w_.u8(x < 0 ? 0 : 1);
    w_.u64(x < 0 ? 0 - static_cast<std::uint64_t>(x) : static_cast<std::uint64_t>(x));
}

void TokenSink::row(const std::vector<Value>& values) {
    w_.u8(0xD1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Column& c = cols_[i];
        const Value& v = values[i];
        const bool isNull = std::holds_alternative<std::monostate>(v);
        switch (c.type) {
            case ColType::Int:
                if (isNull) {
                    w_.u8(0);
                } else {
                    const auto x = std::holds_alternative<std::int64_t>(v) ? std::get<std::int64_t>(v) : 0;
                    w_.u8(4);
                    w_.u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(x)));
                }
                break;
            case ColType::BigInt:
                if (isNull)
                    w_.u8(0);
                else
                    bigint(v);
                break;
            case ColType::Float:
                if (isNull) {
                    w_.u8(0);
                } else {
                    const double d = std::holds_alternative<double>(v) ? std::get<double>(v) : 0.0;
                    std::uint64_t bits;
                    std::memcpy(&bits, &d, sizeof bits);
                    w_.u8(8);
                    w_.u64(bits);
                }
                break;
            default:
                if (isNull) {
                    w_.u16(0xFFFF);
                } else {
                    std::string s;
                    if (std::holds_alternative<std::string>(v)) s = std::get<std::string>(v);
                    std::string u = utf8ToUtf16le(s);
                    if (u.size() > static_cast<std::size_t>(c.length) * 2) u.resize(static_cast<std::size_t>(c.length) * 2);
                    w_.u16(static_cast<std::uint16_t>(u.size()));
                    w_.raw(u);
                }
        }
    }
    w_.flushFull();
}

void TokenSink::statementDone(std::uint16_t curCmd, bool hasCount, std::int64_t count) {
    flushPending(true);
    pending_ = Pending{static_cast<std::uint16_t>(hasCount ? done::Count : 0), curCmd, static_cast<std::uint64_t>(count)};
}

void TokenSink::innerStatementDone(std::uint16_t curCmd, std::int64_t count) {
    flushPending(true);
    pending_ = Pending{done::Count, curCmd, static_cast<std::uint64_t>(count), true};
}

void TokenSink::error(const SqlError& e, std::size_t line) {
    flushPending(true);
    w_.message(true, e.number, static_cast<std::uint8_t>(e.state), static_cast<std::uint8_t>(e.cls), e.what(), "",
               static_cast<std::uint32_t>(line));
    pending_ = Pending{done::Error, 0, 0};
    failed_ = true;
}

void TokenSink::info(int number, const std::string& text) {
    flushPending(true);
    w_.message(false, number, 1, 0, text, "", 1);
}

void TokenSink::databaseChanged(const std::string& from, const std::string& to) {
    flushPending(true);
    w_.envChange(1, to, from);
    w_.message(false, 5701, 1, 0, "Changed database context to '" + to + "'.", "", 1);
}

void TokenSink::finishBatch() {
    if (!pending_) pending_ = Pending{0, 0, 0};
    flushPending(false);
}

void TokenSink::finishProc(const std::vector<std::pair<std::string, std::int32_t>>& outputs) {
    flushPending(true);
    w_.u8(0x79);
    w_.u32(failed_ ? 1u : 0u);
    std::uint16_t ordinal = 0;
    for (const auto& [name, value] : outputs) {
        w_.u8(0xAC);
        w_.u16(ordinal++);
        w_.bVarchar(name);
        w_.u8(0x01);  // an output parameter
        w_.userType();
        w_.u16(0x0001);
        w_.u8(kIntN);
        w_.u8(4);
        w_.u8(4);
        w_.u32(static_cast<std::uint32_t>(value));
    }
    w_.done(0xFE, failed_ ? done::Error : 0, 0, 0);
}

void TokenSink::flushPending(bool more) {
    if (!pending_) return;
    w_.done(inProc_ || pending_->inner ? 0xFF : 0xFD, static_cast<std::uint16_t>(pending_->status | (more ? done::More : 0)), pending_->curCmd,
            pending_->count);
    pending_.reset();
}

}  // namespace testserver
