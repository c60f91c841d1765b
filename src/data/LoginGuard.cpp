// The login guard: the driver's connect on a thread of its own, waited for with a deadline, and
// the process's list of those threads, each joined once it has ended.
#include "data/LoginGuard.h"

#include <exception>
#include <functional>
#include <iterator>
#include <limits>
#include <list>
#include <thread>
#include <utility>
#include <vector>

// What the waiting caller and the connecting thread share; it lives as long as either does.
struct TLoginGuard::TAttempt {
    std::mutex Lock;
    std::condition_variable Changed;
    bool Finished = false;
    bool Cancelled = false;
    bool Abandoned = false;
    std::unique_ptr<IDriverConnection> Connection;
    std::exception_ptr Error;
};

namespace {

[[noreturn]] void raise(const char* text, const char* sqlState) {
    throw EDatabaseError(std::vector<TDiagnostic>{TDiagnostic{text, sqlState, 0}});
}

// Every login attempt's thread, from its start until it is joined.
// Threads: any. Lock guards Threads and each entry's Ended; it is never held while an attempt
// runs, and no other lock is taken under it.
class TLoginThreads {
public:
    // Joins what it holds: a process that ends must not destroy a thread that still runs.
    ~TLoginThreads() {
        for (TEntry& entry : Threads)
            if (entry.Thread.joinable()) entry.Thread.join();
    }

    void Launch(std::function<void()> work) {
        JoinEnded();
        std::lock_guard<std::mutex> lock(Lock);
        auto entry = Threads.emplace(Threads.end());
        try {
            // Started under the lock, so that its end (which takes the lock) finds it complete.
            entry->Thread = std::thread([this, entry, work = std::move(work)] {
                work();
                std::lock_guard<std::mutex> ended(Lock);
                entry->Ended = true;
                Changed.notify_all();
            });
        } catch (...) {
            Threads.erase(entry);
            throw;
        }
    }

    bool WaitForAll(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        {
            std::unique_lock<std::mutex> lock(Lock);
            // In short slices: a wake-up that the thread library loses costs one slice.
            while (!AllEnded() && std::chrono::steady_clock::now() < deadline)
                Changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        JoinEnded();
        return Count() == 0;
    }

    int Count() {
        std::lock_guard<std::mutex> lock(Lock);
        return static_cast<int>(Threads.size());
    }

private:
    struct TEntry {
        std::thread Thread;
        bool Ended = false;
    };

    bool AllEnded() const {
        for (const TEntry& entry : Threads)
            if (!entry.Ended) return false;
        return true;
    }

    // A thread that has marked its end has only its return left; joining it is quick.
    void JoinEnded() {
        std::list<TEntry> ended;
        {
            std::lock_guard<std::mutex> lock(Lock);
            for (auto it = Threads.begin(); it != Threads.end();) {
                const auto next = std::next(it);
                if (it->Ended) ended.splice(ended.end(), Threads, it);
                it = next;
            }
        }
        for (TEntry& entry : ended) entry.Thread.join();
    }

    std::mutex Lock;
    std::condition_variable Changed;
    std::list<TEntry> Threads;  // a list: an entry stays where its thread finds it
};

TLoginThreads& loginThreads() {
    static TLoginThreads threads;
    return threads;
}

} // namespace

bool WaitForLoginAttempts(std::chrono::milliseconds limit) {
    return loginThreads().WaitForAll(limit);
}

int LoginAttemptThreads() {
    return loginThreads().Count();
}

std::unique_ptr<IDriverConnection> TLoginGuard::Connect(const std::shared_ptr<IDataDriver>& driver,
                                                        const std::string& connectionString,
                                                        int timeoutSeconds) {
    if (timeoutSeconds <= 0)
        return driver->Connect(connectionString, timeoutSeconds);

    auto attempt = std::make_shared<TAttempt>();
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FCancelled)
            raise(LoginCancelledText, "HY008");
        FCurrent = attempt;
    }
    struct ClearCurrent {
        TLoginGuard& Guard;
        ~ClearCurrent() {
            std::lock_guard<std::mutex> lock(Guard.FLock);
            Guard.FCurrent.reset();
        }
    } clearCurrent{*this};
    // The driver's own time-out comes a second later, so that an attempt always ends here, at
    // its time-out and with one text; the driver then gives up by itself.
    const int driverTimeout =
        timeoutSeconds < std::numeric_limits<int>::max() ? timeoutSeconds + 1 : timeoutSeconds;

    loginThreads().Launch([attempt, driver, connectionString, driverTimeout] {
        std::unique_ptr<IDriverConnection> connection;
        std::exception_ptr error;
        try {
            connection = driver->Connect(connectionString, driverTimeout);
        } catch (...) {
            error = std::current_exception();
        }
        std::unique_lock<std::mutex> lock(attempt->Lock);
        attempt->Finished = true;
        if (!attempt->Abandoned) {
            attempt->Connection = std::move(connection);
            attempt->Error = error;
            attempt->Changed.notify_all();
            return;
        }
        lock.unlock();
        // Nobody waits for this connection any more.
        connection.reset();
    });

    std::unique_lock<std::mutex> lock(attempt->Lock);
    // Waited for in short slices against a deadline of its own: a wake-up that the thread
    // library loses then costs one slice, not the whole time-out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (!attempt->Finished && !attempt->Cancelled && std::chrono::steady_clock::now() < deadline)
        attempt->Changed.wait_for(lock, std::chrono::milliseconds(50));
    if (attempt->Finished) {
        if (attempt->Error)
            std::rethrow_exception(attempt->Error);
        return std::move(attempt->Connection);
    }
    attempt->Abandoned = true;
    if (attempt->Cancelled)
        raise(LoginCancelledText, "HY008");
    raise(LoginTimeoutText, "HYT00");
}

void TLoginGuard::Cancel() {
    std::shared_ptr<TAttempt> current;
    {
        std::lock_guard<std::mutex> lock(FLock);
        FCancelled = true;
        current = FCurrent;
    }
    if (current) {
        std::lock_guard<std::mutex> lock(current->Lock);
        current->Cancelled = true;
        current->Changed.notify_all();
    }
}
