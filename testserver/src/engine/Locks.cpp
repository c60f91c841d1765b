// Table locks between sessions: a transaction's exclusive and schema locks, and its shared locks
// under HOLDLOCK, keep other sessions' statements on those tables waiting until it ends.
#include "engine/EngineImpl.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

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
    std::string name;  // as sys.dm_tran_locks names it
};

// The object lock modes of "sys.dm_tran_locks (Transact-SQL)", weakest first.
const char* const lockNames[] = {"Sch-S", "IS", "S", "IX", "SIX", "X", "Sch-M"};

int rankOf(const std::string& name) {
    for (int i = 0; i < static_cast<int>(std::size(lockNames)); ++i)
        if (name == lockNames[i]) return i;
    return 0;
}

}  // namespace

std::string objectLockName(const TableUse& use) {
    if (use.unlocked || use.mode == LockMode::Stability) return "Sch-S";
    if (use.mode == LockMode::Schema || use.byName) return "Sch-M";
    if (use.mode == LockMode::Exclusive) return use.wholeTable ? "X" : "IX";
    return use.wholeTable ? "S" : "IS";
}

std::string strongerLockName(const std::string& held, const std::string& wanted) {
    if ((held == "S" && wanted == "IX") || (held == "IX" && wanted == "S")) return "SIX";
    return rankOf(wanted) > rankOf(held) ? wanted : held;
}

std::optional<std::string> Engine::Impl::lockKey(const Session& s, const ObjectName& n) {
    const auto database = databaseOfName(s, n);
    if (!database) return std::nullopt;
    return lower(*database) + "." + lower(n.object());
}

bool Engine::Impl::lockedByOther(const std::string& key, int session, LockMode mode) const {
    for (const auto* locks : {&heldLocks, &statementLocks}) {
        const auto found = locks->find(key);
        if (found == locks->end()) continue;
        if (std::any_of(found->second.begin(), found->second.end(),
                        [&](const auto& holder) { return holder.first != session && !compatible(holder.second, mode); }))
            return true;
    }
    return false;
}

bool Engine::Impl::queuedAhead(const std::string& key, int session, LockMode mode, unsigned long long ticket) const {
    // A session that holds the table already converts its lock ahead of the queue; waiting
    // behind requests that wait for it would never end.
    for (const auto* locks : {&heldLocks, &statementLocks}) {
        const auto found = locks->find(key);
        if (found != locks->end() && found->second.count(session)) return false;
    }
    return std::any_of(lockQueue.begin(), lockQueue.end(), [&](const WaitingRequest& w) {
        return w.ticket < ticket && w.session != session && w.key == key && !compatible(w.mode, mode);
    });
}

namespace {

template <class Mode>
void eraseSession(std::map<std::string, std::map<int, Mode>>& locks, int session) {
    for (auto it = locks.begin(); it != locks.end();) {
        it->second.erase(session);
        it = it->second.empty() ? locks.erase(it) : std::next(it);
    }
}

}  // namespace

void Engine::Impl::releaseLocks(int session) {
    eraseSession(heldLocks, session);
    eraseSession(statementLocks, session);
    eraseSession(heldLockNames, session);
    eraseSession(statementLockNames, session);
    // The transaction's application locks end with it; the session's stay until it ends.
    releaseAppLocks(session, false);
}

void Engine::Impl::releaseStatementLocks(int session) {
    eraseSession(statementLocks, session);
    eraseSession(statementLockNames, session);
    locksReleased.notify_all();
}

std::set<int> Engine::Impl::blockersOf(int session) const {
    std::set<int> out;
    for (const WaitingRequest& w : lockQueue) {
        if (w.session != session) continue;
        for (const auto* locks : {&heldLocks, &statementLocks}) {
            const auto found = locks->find(w.key);
            if (found == locks->end()) continue;
            for (const auto& [holder, mode] : found->second)
                if (holder != session && !compatible(mode, w.mode)) out.insert(holder);
        }
        // A session that holds the table already converts ahead of the queue (see queuedAhead).
        bool converts = false;
        for (const auto* locks : {&heldLocks, &statementLocks}) {
            const auto found = locks->find(w.key);
            converts = converts || (found != locks->end() && found->second.count(session) > 0);
        }
        if (converts) continue;
        for (const WaitingRequest& ahead : lockQueue)
            if (ahead.ticket < w.ticket && ahead.session != session && ahead.key == w.key && !compatible(ahead.mode, w.mode))
                out.insert(ahead.session);
    }
    return out;
}

std::optional<int> Engine::Impl::deadlockVictim(int session) const {
    // A path of waits from one of the session's blockers back to the session itself.
    std::map<int, int> cameFrom;
    std::vector<int> todo;
    for (int b : blockersOf(session)) {
        cameFrom.emplace(b, session);
        todo.push_back(b);
    }
    while (!todo.empty()) {
        const int at = todo.back();
        todo.pop_back();
        for (int next : blockersOf(at)) {
            if (next == session) {
                int victim = session;
                auto priority = [&](int id) {
                    const auto p = deadlockPriorities.find(id);
                    return p == deadlockPriorities.end() ? 0 : p->second;
                };
                for (int member = at; member != session; member = cameFrom.at(member))
                    if (priority(member) < priority(victim)) victim = member;
                return victim;
            }
            if (cameFrom.emplace(next, at).second) todo.push_back(next);
        }
    }
    return std::nullopt;
}

void Engine::Impl::loseDeadlock(Session& s) {
    deadlockVictims.erase(s.id);
    std::erase_if(lockQueue, [&](const WaitingRequest& w) { return w.session == s.id; });
    if (s.tranCount == 0) releaseStatementLocks(s.id);
    rollbackTransaction(s);
    locksReleased.notify_all();
    throw SqlError(1205, "Transaction (Process ID " + std::to_string(s.id) +
                             ") was deadlocked on lock resources with another process and has been chosen as the deadlock victim. "
                             "Rerun the transaction.",
                   13, 51, true);
}

void Engine::Impl::lockTables(Session& s, const std::vector<TableUse>& uses) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(s.lockTimeout, 0LL));
    // What each use named when the statement first asked: a table that is gone (or another)
    // after the wait fails the statement, as its plan was made for the old one.
    std::map<std::size_t, std::string> seen;
    // Once the request waits it has its place in the queue, which it leaves on every way out.
    unsigned long long ticket = ~0ULL;
    struct LeaveQueue {
        Impl& impl;
        unsigned long long& ticket;
        ~LeaveQueue() {
            if (ticket == ~0ULL) return;
            std::erase_if(impl.lockQueue, [&](const WaitingRequest& w) { return w.ticket == ticket; });
            impl.locksReleased.notify_all();
        }
    } leaveQueue{*this, ticket};
    for (;;) {
        if (deadlockVictims.count(s.id)) loseDeadlock(s);
        std::vector<Wanted> wanted;
        bool blocked = false;
        for (std::size_t i = 0; i < uses.size() && !blocked; ++i) {
            const TableUse& u = uses[i];
            const auto nameKey = lockKey(s, u.name);
            if (!nameKey) continue;  // a missing database is the statement's to report
            // NOLOCK takes no shared lock, but like every query it keeps the table's schema
            // stable while it runs: it passes an exclusive lock and holds back a DROP TABLE.
            const LockMode mode = u.unlocked ? LockMode::Stability : u.mode;
            const bool hold = s.tranCount > 0 && !u.unlocked && (u.mode != LockMode::Shared || u.holdToEnd);
            if (u.byName) {
                wanted.push_back({*nameKey, mode, hold, objectLockName(u)});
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
            wanted.push_back({lower(table->database) + "." + lower(table->table), mode, hold, objectLockName(u)});
        }
        if (!blocked)
            blocked = std::any_of(wanted.begin(), wanted.end(), [&](const Wanted& w) {
                return lockedByOther(w.key, s.id, w.mode) || queuedAhead(w.key, s.id, w.mode, ticket);
            });
        if (!blocked) {
            for (const Wanted& w : wanted) {
                auto& locks = w.hold ? heldLocks : statementLocks;
                LockMode& mine = locks[w.key].try_emplace(s.id, w.mode).first->second;
                mine = std::max(mine, w.mode);
                auto& names = w.hold ? heldLockNames : statementLockNames;
                std::string& named = names[w.key].try_emplace(s.id, w.name).first->second;
                named = strongerLockName(named, w.name);
            }
            // A slow statement keeps what it was granted while it waits, as a long one would.
            if (s.pendingSlowSeconds > 0) {
                const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                      std::chrono::duration<double>(std::exchange(s.pendingSlowSeconds, 0.0)));
                while (Clock::now() < until) waitReleased(s, until);
            }
            return;
        }
        if (ticket == ~0ULL) {
            ticket = nextTicket++;
            for (const Wanted& w : wanted) lockQueue.push_back({ticket, s.id, w.key, w.mode});
            // "Detecting and ending deadlocks": a circle of waits ends with one victim.
            if (const auto victim = deadlockVictim(s.id)) {
                if (*victim == s.id) loseDeadlock(s);
                deadlockVictims.insert(*victim);
                locksReleased.notify_all();
            }
        }
        if (s.lockTimeout >= 0 && Clock::now() >= deadline) throw SqlError(1222, "Lock request time out period exceeded.", 16, 51);
        // The engine's mutex is given up while waiting; the next round asks afresh.
        waitReleased(s, s.lockTimeout < 0 ? Clock::time_point::max() : deadline);
    }
}

}  // namespace testserver
