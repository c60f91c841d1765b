// ATTENTION from a client and the statements held back by --slow: both wait without the
// engine's mutex, and an ATTENTION ends the wait (or SQLite's work) of its own session at once.
#include "engine/EngineImpl.h"

#include <sqlite3.h>

#include <algorithm>

namespace testserver {

namespace {
// How long a wait sleeps before it looks again for an ATTENTION whose wake-up it missed.
constexpr std::chrono::milliseconds kAttentionPoll(50);
}  // namespace

void Engine::Impl::setRunning(int session) {
    std::lock_guard<std::mutex> guard(runningLock);
    runningSession = session;
}

void Engine::Impl::interrupt(const Session& s) {
    s.attention->store(true);
    {
        std::lock_guard<std::mutex> guard(runningLock);
        // The handle is shared: only a statement of this session may be interrupted.
        if (runningSession == s.id) sqlite3_interrupt(db);
    }
    locksReleased.notify_all();
}

void Engine::Impl::checkAttention(const Session& s) {
    if (s.attention->load()) throw Attention();
}

void Engine::Impl::waitReleased(Session& s, std::chrono::steady_clock::time_point until) {
    setRunning(0);
    const auto next = std::min(until, std::chrono::steady_clock::now() + kAttentionPoll);
    locksReleased.wait_until(mutex, next);
    setRunning(s.id);
    checkAttention(s);
}

void Engine::Impl::waitSlow(Session& s, double seconds) {
    if (seconds <= 0) return;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    while (std::chrono::steady_clock::now() < until) waitReleased(s, until);
}

}  // namespace testserver
