// A login attempt that ends when its time-out says, whatever the driver does inside.
#pragma once

#include "data/DataDriver.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// Runs a driver's connect on a thread of its own and waits for it at most the login
// time-out. An attempt that has not returned by then, or that is cancelled, is abandoned:
// its thread runs on by itself and closes whatever connection the driver still gives it.
// Thread: Connect runs on one thread at a time; Cancel may be called from any thread.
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
