// Remote procedure calls (sp_executesql, the prepared statements, other procedures by name).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "tds/Tokens.h"
#include "tds/Wire.h"

namespace testserver {

// A connection's prepared statements and the calls that use them.
class RpcRunner {
public:
    // Runs the call that `r` holds from its procedure name on (ALL_HEADERS already read);
    // returns the output parameters. The parameters are read in the formats of `tdsVersion`.
    std::vector<std::pair<std::string, std::int32_t>> run(Reader& r, Engine& engine, Session& session, TokenSink& sink,
                                                          std::uint32_t tdsVersion);

private:
    struct Prepared {
        std::string statement;
        std::vector<std::string> names;  // declared parameter names, in order
    };
    std::map<std::int32_t, Prepared> prepared_;
    std::int32_t nextHandle_ = 1;
};

}  // namespace testserver
