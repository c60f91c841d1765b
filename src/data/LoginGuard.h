// A login attempt that ends when its time-out says, whatever the driver does inside.
#pragma once

#include "data/DataDriver.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// Runs a driver's connect on a thread of its own and waits for it at most the login
// time-out. An attempt that has not returned by then, or that is cancelled, is abandoned: its
// thread runs on until the driver returns and closes whatever connection the driver still
// gives it. Every attempt's thread is joined (see WaitForLoginAttempts), never detached: a
// detached thread that has already ended lets MinGW's thread library reuse its record while
// the thread's exit still writes to it.
// Threads: Connect runs on one thread at a time; Cancel may be called from any thread.
// FLock guards FCancelled and FCurrent; it is taken before an attempt's own lock, never after.
class TLoginGuard {
public:
    // The driver's connection for ConnectionString. Raises the driver's error; EDatabaseError
    // LoginTimeoutText (SQLSTATE HYT00) when TimeoutSeconds pass first, LoginCancelledText
    // after Cancel. TimeoutSeconds 0 or less waits as long as the driver takes.
    std::unique_ptr<IDriverConnection> Connect(const std::shared_ptr<IDataDriver>& driver,
                                               const std::string& connectionString,
                                               int timeoutSeconds);

    // Ends the attempt that runs now; every later attempt of this guard ends at once.
    void Cancel();

private:
    struct TAttempt;

    std::mutex FLock;
    bool FCancelled = false;
    std::shared_ptr<TAttempt> FCurrent;
};

inline constexpr const char* LoginTimeoutText = "Login timeout expired";
inline constexpr const char* LoginCancelledText = "Login cancelled";

// Joins the threads of the login attempts that have ended and waits at most Limit for the
// others (an abandoned attempt ends when its driver returns, at the latest a second after its
// time-out). True when no attempt's thread is left; then nothing of a login runs any more.
// Any thread; the program calls it before it ends.
bool WaitForLoginAttempts(std::chrono::milliseconds limit);

// The login attempts whose thread has not been joined yet.
int LoginAttemptThreads();
