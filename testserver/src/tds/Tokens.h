// The engine's results as TDS tokens, in the formats of the level the login agreed on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "tds/Wire.h"

namespace testserver {

class TokenSink : public ResultSink {
public:
    TokenSink(Writer& w, bool inProc) : w_(w), inProc_(inProc) {}

    void columns(const std::vector<Column>& cols) override;
    void row(const std::vector<Value>& values) override;
    void statementDone(std::uint16_t curCmd, bool hasCount, std::int64_t count) override;
    void innerStatementDone(std::uint16_t curCmd, std::int64_t count) override;
    void error(const SqlError& e, std::size_t line) override;
    void info(int number, const std::string& text) override;
    void databaseChanged(const std::string& from, const std::string& to) override;

    // Ends the reply of a batch: the last DONE carries no "more" bit.
    void finishBatch();
    // Ends the reply of a procedure call: DONEINPROC, return status, output values, DONEPROC.
    void finishProc(const std::vector<std::pair<std::string, std::int32_t>>& outputs);

    bool failed() const { return failed_; }

private:
    struct Pending {
        std::uint16_t status;
        std::uint16_t curCmd;
        std::uint64_t count;
        bool inner = false;  // DONEINPROC whatever the request
    };

    void flushPending(bool more);
    void typeInfo(const Column& c);
    void bigint(const Value& v);

    Writer& w_;
    bool inProc_;
    std::vector<Column> cols_;
    std::optional<Pending> pending_;
    bool failed_ = false;
};

}  // namespace testserver
