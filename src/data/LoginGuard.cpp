// The login guard: the driver's connect on a thread of its own, waited for with a deadline.
#include "data/LoginGuard.h"

#include <chrono>
#include <exception>
#include <limits>
#include <thread>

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

} // namespace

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

    std::thread([attempt, driver, connectionString, driverTimeout] {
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
    }).detach();

    std::unique_lock<std::mutex> lock(attempt->Lock);
    // Waited for in short slices against a deadline of its own: a wake-up that the thread
    // library loses (seen with MinGW's threads under Wine) then costs one slice, not the whole
    // time-out.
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
