// The copy's progress, read about once a second beside the copy on a thread of its own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "job/CopyProgress.h"

// Counts the rows of one copy for TCopyPoller. Open, SourceRows and CopiedRows run on the
// poller's thread and raise on any failure; Cancel comes from any thread, ends what runs and
// fails what comes later.
class ICopyCounter {
public:
    virtual ~ICopyCounter() = default;
    virtual void Open() = 0;
    // The table's rows before the copy; nullopt when the server does not tell.
    virtual std::optional<long long> SourceRows() = 0;
    // The rows copied so far; nullopt when the server does not tell.
    virtual std::optional<long long> CopiedRows() = 0;
    virtual void Cancel() = 0;
};

// Reads the copy's progress from Counter every Interval and hands it to Show, on a thread of its
// own, until Stop. It never holds up the copy: it first waits one Interval (a copy that ends
// sooner opens nothing), and a counter that fails leaves only the time elapsed to show. Stop
// lets a count that runs finish (it waits for no lock, so it takes a moment) and cancels only
// what outlasts StopGrace, a login above all, before it waits for the thread: a cancel sent
// into a driver call that is about to end gains nothing and is one more thing that can go wrong.
// Threads: constructor, Stop and destructor on the run's thread; Show on the poller's thread,
// never after Stop has returned.
class TCopyPoller {
public:
    using TShow = std::function<void(const TCopyProgress&)>;
    static constexpr std::chrono::seconds StopGrace{2};

    TCopyPoller(std::unique_ptr<ICopyCounter> Counter, TShow Show, std::chrono::milliseconds Interval);
    ~TCopyPoller();
    TCopyPoller(const TCopyPoller&) = delete;
    TCopyPoller& operator=(const TCopyPoller&) = delete;

    void Stop();

private:
    void Poll();
    // False once stopped; otherwise waits until Until or the stop.
    bool WaitUntil(TCopyProgress::TClock::time_point Until);
    // Runs one call of the counter; nullopt and the counter given up when it fails.
    template <class TCall> std::optional<long long> Count(TCall Call);

    std::unique_ptr<ICopyCounter> FCounter;
    bool FCounting = true;
    TShow FShow;
    std::chrono::milliseconds FInterval;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopped = false;
    bool FEnded = false;
    std::thread FThread;
};
