// Application locks: sp_getapplock and sp_releaseapplock. A lock is named by the session's
// current database, the database principal and the resource (compared byte by byte), held by
// the session or by its transaction, and waited for up to @LockTimeout.
#include "engine/EngineImpl.h"

#include <algorithm>
#include <chrono>

namespace testserver {

namespace {

const char* const kModes[] = {"Shared", "Update", "IntentShared", "IntentExclusive", "Exclusive"};

// The lock compatibility matrix of SQL Server's lock modes, as far as application locks use it.
bool compatibleModes(const std::string& held, const std::string& wanted) {
    auto is = [](const std::string& m, const char* name) { return m == name; };
    if (is(held, "Exclusive") || is(wanted, "Exclusive")) return false;
    if (is(held, "IntentShared") || is(wanted, "IntentShared")) return true;
    if (is(held, "IntentExclusive") || is(wanted, "IntentExclusive")) return is(held, wanted.c_str());
    // Shared and Update: two Update locks exclude each other.
    return !(is(held, "Update") && is(wanted, "Update"));
}

int strength(const std::string& mode) {
    const auto* found = std::find_if(std::begin(kModes), std::end(kModes), [&](const char* m) { return mode == m; });
    return static_cast<int>(found - std::begin(kModes));
}

// A mode as the caller wrote it, in the procedure's own spelling; empty when it is none.
std::string knownMode(const std::string& given) {
    for (const char* mode : kModes)
        if (iequals(given, mode)) return mode;
    return std::string();
}

std::string argument(const std::map<std::string, std::string>& args, const char* name, const std::string& otherwise = "") {
    const auto found = args.find(name);
    return found == args.end() ? otherwise : found->second;
}

struct AppLockName {
    std::string key;
    bool session = false;
    bool valid = true;
};

AppLockName nameOf(const Session& s, const std::map<std::string, std::string>& args) {
    AppLockName name;
    const std::string resource = argument(args, "resource");
    const std::string owner = argument(args, "lockowner", "Transaction");
    name.session = iequals(owner, "Session");
    name.valid = !resource.empty() && (name.session || iequals(owner, "Transaction"));
    name.key = lower(s.database) + "\n" + lower(argument(args, "dbprincipal", "public")) + "\n" + resource.substr(0, 255);
    return name;
}

}  // namespace

namespace {

template <class Holders>
bool blockedBy(const Holders& holders, int session, const std::string& mode) {
    return std::any_of(holders.begin(), holders.end(), [&](const auto& holder) {
        return holder.first != session && !compatibleModes(holder.second.mode, mode);
    });
}

}  // namespace

bool Engine::Impl::appLockFree(const Session& s, const std::map<std::string, std::string>& args) {
    const AppLockName name = nameOf(s, args);
    const std::string mode = knownMode(argument(args, "lockmode"));
    const auto holders = appLocks.find(name.key);
    return name.valid && !mode.empty() && (holders == appLocks.end() || !blockedBy(holders->second, s.id, mode));
}

int Engine::Impl::getAppLock(Session& s, const std::map<std::string, std::string>& args) {
    const AppLockName name = nameOf(s, args);
    const std::string mode = knownMode(argument(args, "lockmode"));
    // A lock of the transaction needs one: outside a transaction the call is an error (-999).
    if (!name.valid || mode.empty() || (!name.session && s.tranCount == 0)) return -999;
    const std::string timeoutText = argument(args, "locktimeout");
    const long long timeout = timeoutText.empty() ? s.lockTimeout : std::stoll(timeoutText);
    using Clock = std::chrono::steady_clock;
    const auto deadline = timeout < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeout);
    bool waited = false;
    for (;;) {
        const auto holders = appLocks.find(name.key);
        if (holders == appLocks.end() || !blockedBy(holders->second, s.id, mode)) break;
        if (Clock::now() >= deadline) return -1;
        waited = true;
        waitReleased(s, deadline);
    }
    AppLockHold& mine = appLocks[name.key][s.id];
    // Asked again in another mode, the lock keeps the stronger one until its last release.
    if (mine.mode.empty() || strength(mode) > strength(mine.mode)) mine.mode = mode;
    ++mine.count;
    mine.session = mine.session || name.session;
    return waited ? 1 : 0;
}

int Engine::Impl::releaseAppLock(Session& s, const std::map<std::string, std::string>& args) {
    const AppLockName name = nameOf(s, args);
    const auto holders = appLocks.find(name.key);
    const auto mine = holders == appLocks.end() ? decltype(holders->second.end()){} : holders->second.find(s.id);
    if (!name.valid || holders == appLocks.end() || mine == holders->second.end())
        throw SqlError(1223, "Cannot release the application lock (Database Principal: '" + argument(args, "dbprincipal", "public") +
                                 "', Resource: '" + argument(args, "resource") + "') because it is not currently held.");
    if (--mine->second.count == 0) holders->second.erase(mine);
    if (holders->second.empty()) appLocks.erase(holders);
    locksReleased.notify_all();
    return 0;
}

void Engine::Impl::releaseAppLocks(int session, bool sessionOwned) {
    for (auto it = appLocks.begin(); it != appLocks.end();) {
        const auto mine = it->second.find(session);
        if (mine != it->second.end() && (sessionOwned || !mine->second.session)) it->second.erase(mine);
        it = it->second.empty() ? appLocks.erase(it) : std::next(it);
    }
    locksReleased.notify_all();
}

}  // namespace testserver
