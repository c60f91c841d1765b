// Table locks between sessions: a transaction's exclusive and schema locks, and its shared locks
// under HOLDLOCK, keep other sessions' statements on those tables waiting until it ends.
#include "EngineImpl.h"

#include <algorithm>
#include <chrono>

namespace testserver {

namespace {

bool compatible(LockMode held, LockMode wanted) {
    if (held == LockMode::Schema || wanted == LockMode::Schema) return false;
    if (held == LockMode::Stability || wanted == LockMode::Stability) return true;
    return held == LockMode::Shared && wanted == LockMode::Shared;
}

struct Wanted {
    std::string key;
    LockMode mode;
    bool hold;
};

}  // namespace

std::optional<std::string> Engine::Impl::lockKey(const Session& s, const ObjectName& n) {
    const auto database = databaseOfName(s, n);
    if (!database) return std::nullopt;
    return lower(*database) + "." + lower(n.object());
}

bool Engine::Impl::lockedByOther(const std::string& key, int session, LockMode mode) const {
    const auto found = heldLocks.find(key);
    if (found == heldLocks.end()) return false;
    return std::any_of(found->second.begin(), found->second.end(),
                       [&](const auto& holder) { return holder.first != session && !compatible(holder.second, mode); });
}

void Engine::Impl::releaseLocks(int session) {
    for (auto it = heldLocks.begin(); it != heldLocks.end();) {
        it->second.erase(session);
        it = it->second.empty() ? heldLocks.erase(it) : std::next(it);
    }
    locksReleased.notify_all();
}

void Engine::Impl::lockTables(Session& s, const std::vector<TableUse>& uses) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(s.lockTimeout, 0LL));
    // What each use named when the statement first asked: a table that is gone (or another)
    // after the wait fails the statement, as its plan was made for the old one.
    std::map<std::size_t, std::string> seen;
    for (;;) {
        std::vector<Wanted> wanted;
        bool blocked = false;
        for (std::size_t i = 0; i < uses.size() && !blocked; ++i) {
            const TableUse& u = uses[i];
            const auto nameKey = lockKey(s, u.name);
            if (u.unlocked || !nameKey) continue;  // a missing database is the statement's to report
            const bool hold = s.tranCount > 0 && (u.mode != LockMode::Shared || u.holdToEnd);
            if (u.byName) {
                wanted.push_back({*nameKey, u.mode, hold});
                continue;
            }
            if (systemView(s, u.name)) continue;
            // Another session's DDL on the name is not finished: its catalogue rows are not
            // to be read yet.
            if (lockedByOther(*nameKey, s.id, LockMode::Stability)) {
                blocked = true;
                break;
            }
            std::optional<TableRef> table;
            std::string identity;
            try {
                table = resolveTable(s, u.name);
                identity = std::to_string(findObject(schemaOf(*databaseOfName(s, u.name)), u.name.object())->id) + "@" +
                           lower(table->database) + "." + std::to_string(findObject(table->schema, table->table)->id);
            } catch (const SqlError&) {
                // Unknown or broken: the statement reports it when it runs.
            }
            auto& before = seen[i];
            if (!before.empty() && identity != before) throw invalidObject(u.name.display());
            if (!table) continue;
            before = identity;
            wanted.push_back({lower(table->database) + "." + lower(table->table), u.mode, hold});
        }
        if (!blocked)
            blocked = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) { return lockedByOther(w.key, s.id, w.mode); });
        if (!blocked) {
            for (const Wanted& w : wanted) {
                if (!w.hold) continue;
                LockMode& mine = heldLocks[w.key].try_emplace(s.id, w.mode).first->second;
                mine = std::max(mine, w.mode);
            }
            return;
        }
        if (s.lockTimeout >= 0 && Clock::now() >= deadline) throw SqlError(1222, "Lock request time out period exceeded.", 16, 51);
        // The engine's mutex is given up while waiting; the next round asks afresh.
        waitReleased(s, s.lockTimeout < 0 ? Clock::time_point::max() : deadline);
    }
}

}  // namespace testserver
