// Records what the stand-in's engine produces, one line per event, for the engine's tests.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "engine/Engine.h"

namespace testserver {

// Writes what the engine produces as one line per event.
class Recorder : public ResultSink {
public:
    std::vector<std::string> events;
    void columns(const std::vector<Column>& cols) override {
        std::string line = "cols";
        for (const auto& c : cols) line += " " + (c.name.empty() ? std::string("-") : c.name);
        events.push_back(line);
    }
    void row(const std::vector<Value>& values) override {
        std::string line = "row";
        for (const auto& v : values) {
            if (std::holds_alternative<std::monostate>(v)) line += " NULL";
            if (std::holds_alternative<std::int64_t>(v)) line += " " + std::to_string(std::get<std::int64_t>(v));
            if (std::holds_alternative<double>(v)) line += " " + std::to_string(std::get<double>(v));
            if (std::holds_alternative<std::string>(v)) line += " '" + std::get<std::string>(v) + "'";
        }
        events.push_back(line);
    }
    void statementDone(std::uint16_t, bool hasCount, std::int64_t count) override {
        events.push_back(hasCount ? "done " + std::to_string(count) : "done");
    }
    void error(const SqlError& e, std::size_t line) override {
        events.push_back("error " + std::to_string(e.number) + " line " + std::to_string(line) + ": " + e.what());
    }
    void info(int number, const std::string& text) override { events.push_back("info " + std::to_string(number) + ": " + text); }
    void databaseChanged(const std::string& from, const std::string& to) override { events.push_back("db " + from + " -> " + to); }
};

}  // namespace testserver
