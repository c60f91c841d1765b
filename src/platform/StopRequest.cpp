// A request from outside to stop (systemd's stop, Ctrl+C, the console closing) handed to the
// program as a call, so that a run can end as its own cancel does instead of dying mid-batch.
#include "platform/Platform.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <chrono>
#include <thread>
#else
#include <csignal>
#include <pthread.h>
#include <thread>
#endif

namespace Platform {
namespace {

std::mutex guard;
std::function<void()> onStop;
// Set once the handler has been called: a second request ends the process at once.
bool stopCalled = false;

// Calls the handler once; true when there was one to call.
bool callHandler() {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(guard);
        if (!onStop || stopCalled) return false;
        stopCalled = true;
        handler = onStop;
    }
    handler();
    return true;
}

#ifdef _WIN32

bool handlerGone() {
    std::lock_guard<std::mutex> lock(guard);
    return !onStop;
}

BOOL WINAPI consoleControl(DWORD event) {
    if (!callHandler()) return FALSE;  // the system's default: the process ends
    // After a close, logoff or shutdown the process ends when this returns: give the run the
    // few seconds Windows allows to roll back and write its lines.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        for (int i = 0; i < 45 && !handlerGone(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return TRUE;
}

#else

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    return set;
}

// Waits for the stop signals for the rest of the process. Without a handler, or at a second
// signal, the process ends as the signal would have ended it.
void watchSignals() {
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (callHandler()) continue;
        std::_Exit(128 + signal);
    }
}

#endif

}  // namespace

void WatchStopRequests(std::function<void()> OnStop) {
    {
        std::lock_guard<std::mutex> lock(guard);
        onStop = std::move(OnStop);
        stopCalled = false;
    }
    static std::once_flag started;
#ifdef _WIN32
    std::call_once(started, [] { SetConsoleCtrlHandler(consoleControl, TRUE); });
#else
    // The signals wait for the watcher in this thread and in every thread it starts from now
    // on (the driver's); the watcher takes them with sigwait.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::call_once(started, [] { std::thread(watchSignals).detach(); });
#endif
}

void StopWatchingStopRequests() {
    {
        std::lock_guard<std::mutex> lock(guard);
        onStop = nullptr;
    }
#ifndef _WIN32
    // From here on a stop signal reaches this thread and ends the process as it always did.
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

}  // namespace Platform
