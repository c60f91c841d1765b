// PRELOGIN and LOGIN7: the encryption and the protocol level a client and the server agree on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Engine.h"
#include "tds/Server.h"
#include "tds/Wire.h"

namespace testserver {

// What PRELOGIN agreed on for the connection.
enum class Secured {
    No,         // nothing encrypted
    LoginOnly,  // TLS for the LOGIN7 message, the clear afterwards
    Whole,      // TLS for the whole session
    Refused,    // the server requires encryption the client does not offer: the connection ends
};

// Answers a PRELOGIN message (its reply is left in `w`).
Secured answerPreLogin(std::string_view body, Writer& w, const ServerOptions& options, int sessionId);

struct LoginAnswer {
    bool accepted = false;
    std::uint32_t tdsVersion = tds::V7_4;  // the level both sides speak from now on
    std::size_t packetSize = 4096;
    std::string user;
    std::string database;  // the initial database, as recorded
    std::string hostName;     // HostName and AppName of LOGIN7, as the client sent them
    std::string programName;
};

// Answers a LOGIN7 message: checks the login and its database and writes the acknowledgement or
// the refusal into `w`, whose level it sets.
LoginAnswer answerLogin(std::string_view body, Writer& w, const ServerOptions& options, Engine& engine);

// "7.4" for tds::V7_4, and so on.
std::string tdsVersionName(std::uint32_t version);

}  // namespace testserver
