// A TDS client over a plain socket that builds its requests by hand at a chosen level and hands
// back each reply's token stream undecoded, for the strict reader to judge.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tdsdoc {

// One RPC parameter as [MS-TDS] 2.2.6.6 sends it: an NVARCHAR text, an INTN(4) value, or an
// INTN(4) output parameter without a value.
struct RpcParam {
    enum class Kind { Text, Int, IntOutput } kind = Kind::Text;
    std::string name; // "" for a parameter by position
    std::string text;
    std::int32_t number = 0;
};

class RawTdsClient {
public:
    RawTdsClient(int port, std::uint32_t tdsVersion);
    ~RawTdsClient();
    RawTdsClient(const RawTdsClient&) = delete;
    RawTdsClient& operator=(const RawTdsClient&) = delete;

    bool connected() const { return fd_ >= 0; }

    // PRELOGIN offering this ENCRYPTION value; returns the server's ENCRYPTION answer (-1: none).
    int preLogin(std::uint8_t encryption);
    // LOGIN7 at the client's level; returns the reply's token stream.
    std::string login(const std::string& user, const std::string& password);
    // From the login on, the client speaks the level LOGINACK named, as a newer client does
    // with an older server.
    void useLevel(std::uint32_t tdsVersion) { tdsVersion_ = tdsVersion; }
    // An SQL batch; ALL_HEADERS from 7.2 on, as [MS-TDS] 2.2.6.7 asks.
    std::string batch(const std::string& sql);
    // A batch sent and not waited for, an ATTENTION ([MS-TDS] 2.2.1.7), and the next reply.
    void sendBatch(const std::string& sql);
    void attention();
    std::string receive(); // the data of one whole reply, its packets checked and joined
    // A call by procedure number (10 sp_executesql, 13 sp_prepexec, 12 sp_execute).
    std::string rpc(std::uint16_t procId, const std::vector<RpcParam>& params);

private:
    void send(std::uint8_t type, const std::string& body);
    std::string allHeaders() const;

    int fd_ = -1;
    std::string unread_; // received bytes not yet handed out
    std::uint32_t tdsVersion_;
};

} // namespace tdsdoc
