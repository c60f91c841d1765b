// Remote procedure calls: the parameters as SQL literals, and the procedures a client calls by number.
#include "tds/Rpc.h"

#include <cstdio>
#include <cstring>

#include "engine/Lexer.h"
#include "tds/Transport.h"

namespace testserver {

namespace {

std::string sqlLiteral(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out.push_back('\'');
        out.push_back(c);
    }
    return out + "'";
}

// One parameter of a procedure call, decoded far enough to be used as an SQL literal.
struct RpcParam {
    std::string name;
    bool isNull = false;
    bool isText = false;
    std::string text;     // the value of a text parameter
    std::string literal;  // the value as an SQL literal
    std::int64_t integer = 0;
};

std::string readPlp(Reader& r) {
    const std::uint64_t total = r.u64();
    if (total == 0xFFFFFFFFFFFFFFFFull) return {};
    std::string out;
    for (;;) {
        const std::uint32_t chunk = r.u32();
        if (chunk == 0) break;
        out.append(r.bytes(chunk));
        if (out.size() > kMaxMessage) throw ProtocolError("parameter too large");
    }
    return out;
}

RpcParam readParam(Reader& r, int position, std::uint32_t tdsVersion) {
    const bool collations = tds::hasCollations(tdsVersion);
    RpcParam p;
    const std::uint8_t nameLen = r.u8();
    p.name = lower(utf16leToUtf8(r.bytes(2u * nameLen)));
    r.u8();  // status flags
    const std::uint8_t type = r.u8();
    auto setInt = [&](std::int64_t v) {
        p.integer = v;
        p.literal = std::to_string(v);
    };
    auto readSigned = [&](std::size_t len) {
        std::uint64_t v = 0;
        auto b = r.bytes(len);
        for (std::size_t i = 0; i < len; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(b[i])) << (8 * i);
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
        case 0x30: setInt(r.u8()); break;
        case 0x32: setInt(r.u8()); break;
        case 0x34: setInt(readSigned(2)); break;
        case 0x38: setInt(readSigned(4)); break;
        case 0x7F: setInt(readSigned(8)); break;
        case 0x26:
        case 0x68: {
            r.u8();
            const std::uint8_t len = r.u8();
            if (len == 0) {
                p.isNull = true;
            } else if (type == 0x68) {
                setInt(r.u8());
            } else {
                // INTN carries 1, 2, 4 or 8 bytes; any other length would shift past the value.
                if (len != 1 && len != 2 && len != 4 && len != 8)
                    throw ProtocolError("integer parameter of length " + std::to_string(len));
                setInt(len == 1 ? static_cast<std::int64_t>(r.u8()) : readSigned(len));
            }
            break;
        }
        case 0x3B: p.literal = std::to_string(readFloat(4)); break;
        case 0x3E: p.literal = std::to_string(readFloat(8)); break;
        case 0x6D: {
            r.u8();
            const std::uint8_t len = r.u8();
            if (len == 0) {
                p.isNull = true;
            } else {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%.17g", readFloat(len));
                p.literal = buf;
            }
            break;
        }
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
            std::snprintf(buf, sizeof buf, "%.17g", sign ? mag : -mag);
            p.literal = buf;
            break;
        }
        case 0xE7:
        case 0xEF:
        case 0xA7:
        case 0xAF: {
            const std::uint16_t maxLen = r.u16();
            if (collations) r.skip(5);
            const bool wide = type == 0xE7 || type == 0xEF;
            std::string raw;
            if (maxLen == 0xFFFF) {
                // Values in chunks (varchar(max)) came with 7.2.
                if (!tds::isYukonOrLater(tdsVersion)) throw ProtocolError("a chunked parameter below TDS 7.2");
                Reader peek = r;
                if (peek.u64() == 0xFFFFFFFFFFFFFFFFull) p.isNull = true;
                raw = readPlp(r);
            } else {
                const std::uint16_t len = r.u16();
                if (len == 0xFFFF)
                    p.isNull = true;
                else
                    raw = std::string(r.bytes(len));
            }
            if (!p.isNull) setText(wide ? utf16leToUtf8(raw) : raw);
            break;
        }
        case 0x63:
        case 0x23: {
            r.u32();
            if (collations) r.skip(5);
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
            throw SqlError(8009, buf);
        }
    }
    if (p.isNull) p.literal = "NULL";
    return p;
}

// Declared parameter names of sp_executesql/sp_prepare, in order ("@P1 int,@P2 varchar(10)").
std::vector<std::string> declaredNames(const std::string& decl) {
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

std::vector<std::pair<std::string, std::int32_t>> RpcRunner::run(Reader& r, Engine& engine, Session& session,
                                                                 TokenSink& sink, std::uint32_t tdsVersion) {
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
        if (proc.rfind("sys.", 0) == 0) proc = proc.substr(4);
    }
    r.u16();  // option flags
    std::vector<std::pair<std::string, std::int32_t>> outputs;
    try {
        std::vector<RpcParam> params;
        while (r.remaining() > 0) {
            Reader peek = r;
            const std::uint8_t next = peek.u8();
            if (next == 0xFF || next == 0xFE || next == 0x80) break;
            params.push_back(readParam(r, static_cast<int>(params.size()) + 1, tdsVersion));
        }
        auto valuesFor = [&](const std::vector<std::string>& names, std::size_t firstValue) {
            Params values;
            for (std::size_t i = firstValue; i < params.size(); ++i) {
                std::string name = params[i].name;
                if (name.empty() && i - firstValue < names.size()) name = names[i - firstValue];
                values[name] = params[i].literal;
            }
            return values;
        };
        auto textAt = [&](std::size_t i) {
            if (i >= params.size() || !params[i].isText)
                throw SqlError(214, "Procedure expects parameter '@statement' of type 'ntext/nchar/nvarchar'.");
            return params[i].text;
        };
        if (proc == "sp_executesql") {
            const std::string stmt = textAt(0);
            const auto names = params.size() > 1 && params[1].isText ? declaredNames(params[1].text) : std::vector<std::string>{};
            engine.execute(session, stmt, sink, valuesFor(names, 2));
        } else if (proc == "sp_prepexec" || proc == "sp_prepare") {
            const std::string stmt = textAt(2);
            const auto names = params[1].isText ? declaredNames(params[1].text) : std::vector<std::string>{};
            const std::int32_t handle = nextHandle_++;
            prepared_[handle] = Prepared{stmt, names};
            if (proc == "sp_prepexec") engine.execute(session, stmt, sink, valuesFor(names, 3));
            outputs.emplace_back(params[0].name.empty() ? "@handle" : params[0].name, handle);
        } else if (proc == "sp_execute" || proc == "sp_unprepare") {
            const std::int32_t handle = params.empty() ? -1 : static_cast<std::int32_t>(params[0].integer);
            auto it = prepared_.find(handle);
            if (it == prepared_.end())
                throw SqlError(8179, "Could not find prepared statement with handle " + std::to_string(handle) + ".");
            if (proc == "sp_execute")
                engine.execute(session, it->second.statement, sink, valuesFor(it->second.names, 1));
            else
                prepared_.erase(it);
        } else {
            std::string batch = "exec " + proc;
            for (std::size_t i = 0; i < params.size(); ++i) batch += (i ? ", " : " ") + params[i].literal;
            engine.execute(session, batch, sink);
        }
    } catch (const SqlError& e) {
        sink.error(e, 1);
    }
    return outputs;
}

}  // namespace testserver
