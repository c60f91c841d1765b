// The copy's progress poller.
#include "job/CopyPoller.h"

#include <exception>
#include <utility>

TCopyPoller::TCopyPoller(std::unique_ptr<ICopyCounter> Counter, TShow Show, std::chrono::milliseconds Interval)
    : FCounter(std::move(Counter)), FShow(std::move(Show)), FInterval(Interval) {
    FThread = std::thread([this] {
        Poll();
        {
            std::lock_guard<std::mutex> lock(FLock);
            FEnded = true;
        }
        FWake.notify_all();
    });
}

TCopyPoller::~TCopyPoller() { Stop(); }

void TCopyPoller::Stop() {
    {
        std::lock_guard<std::mutex> lock(FLock);
        if (FStopped && !FThread.joinable()) return;
        FStopped = true;
    }
    FWake.notify_all();
    bool ended = false;
    {
        std::unique_lock<std::mutex> lock(FLock);
        ended = FWake.wait_for(lock, StopGrace, [this] { return FEnded; });
    }
    if (!ended && FCounter) FCounter->Cancel();
    if (FThread.joinable()) FThread.join();
}

bool TCopyPoller::WaitUntil(TCopyProgress::TClock::time_point Until) {
    std::unique_lock<std::mutex> lock(FLock);
    return !FWake.wait_until(lock, Until, [this] { return FStopped; });
}

template <class TCall> std::optional<long long> TCopyPoller::Count(TCall Call) {
    if (!FCounting) return std::nullopt;
    try {
        return Call();
    } catch (const std::exception&) {
        // No rights to read the catalogue, a lost connection, a cancel: the line shows the
        // time elapsed from now on, and the copy goes on as if nobody had asked.
        FCounting = false;
        return std::nullopt;
    }
}

void TCopyPoller::Poll() {
    using TClock = TCopyProgress::TClock;
    const TClock::time_point started = TClock::now();
    TClock::time_point next = started + FInterval;
    if (!WaitUntil(next)) return;
    if (!FCounter) FCounting = false;
    Count([this] {
        FCounter->Open();
        return std::optional<long long>();
    });
    const std::optional<long long> total = Count([this] { return FCounter->SourceRows(); });
    TCopyProgress progress(total, started);
    for (;;) {
        const std::optional<long long> copied = Count([this] { return FCounter->CopiedRows(); });
        {
            // What a cancelled count would show is no news: after Stop nothing is shown.
            std::lock_guard<std::mutex> lock(FLock);
            if (FStopped) return;
        }
        progress.Update(copied, TClock::now());
        FShow(progress);
        next += FInterval;
        if (next < TClock::now()) next = TClock::now() + FInterval;
        if (!WaitUntil(next)) return;
    }
}
