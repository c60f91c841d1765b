// A stand-in engine in a folder of the test's own and sessions on it as connections hold them:
// the fixture of the engine's tests that run batches beside one another.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "EngineRecorder.h"
#include "TempFolder.h"

namespace testserver {

using Events = std::vector<std::string>;

inline const std::string kTable = "moks.dbo.TBLPROTOKOLLSUMMENWT";
// Long enough for a statement that is not held back to have finished on a busy machine.
inline constexpr auto kSettle = std::chrono::milliseconds(300);

class EngineSessionsTest : public ::testing::Test {
protected:
    // A new engine over Folder (by default the test's own) whose moks holds 20 rows.
    void startEngine(EngineOptions Options = {}, const TempFolder* Folder = nullptr) {
        Options.dataDir = (Folder ? *Folder : temp_).Path;
        Options.moksRows = 20;
        engine_ = std::make_unique<Engine>(Options);
    }
    // Ends the sessions, then the engine.
    void stopEngine() {
        sessions_.clear();
        engine_.reset();
    }
    // A session of Login (none: the engine's default), numbered in the order they are opened.
    Session& session(const std::string& Login = "") {
        auto s = std::make_unique<Session>();
        s->id = static_cast<int>(sessions_.size()) + 1;
        s->login = Login;
        engine_->openSession(*s);
        sessions_.push_back(std::move(s));
        return *sessions_.back();
    }
    Events run(Session& s, const std::string& batch) {
        Recorder r;
        engine_->execute(s, batch, r);
        return r.events;
    }
    // Runs the batch on a thread of its own, as a second connection does.
    std::future<Events> runBeside(Session& s, const std::string& batch) {
        return std::async(std::launch::async, [this, &s, batch] { return run(s, batch); });
    }
    static bool finished(const std::future<Events>& f, std::chrono::milliseconds within = kSettle) {
        return f.wait_for(within) == std::future_status::ready;
    }

    TempFolder temp_;
    std::unique_ptr<Engine> engine_;
    std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace testserver
