// The run's worker thread for the Windows window, until the core's run thread serves both
// windows: one run at a time on a worker, its seam calls carried over to the UI thread.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// Threads: the constructor, Start, Running, Close and the destructor on the UI thread; Queue
// and Await from any thread (run at once on the UI thread). Post hands a call to the UI
// thread's message queue; FShared->Lock guards Closed and each awaited call's Done.
class TWin32RunThread {
public:
    using TPost = std::function<void(std::function<void()> Call)>;

    struct TRun {
        std::function<void()> Accepted;
        std::function<void()> Work;
        std::function<void(std::exception_ptr Escaped)> Ended;
    };

    explicit TWin32RunThread(TPost Post);
    ~TWin32RunThread();
    TWin32RunThread(const TWin32RunThread&) = delete;
    TWin32RunThread& operator=(const TWin32RunThread&) = delete;

    bool Start(TRun Run);
    bool Running() const { return FRunning; }
    bool OnUiThread() const { return std::this_thread::get_id() == FUiThread; }

    void Queue(std::function<void()> Call);
    template <class T> T Await(const std::function<T()>& Call) {
        if (OnUiThread()) return Call();
        T result{};
        AwaitCall([&] { result = Call(); });
        return result;
    }

    // Refuses later runs, answers a waiting worker with nothing and joins it.
    void Close();

private:
    struct TShared {
        std::mutex Lock;
        std::condition_variable Answered;
        bool Closed = false;
    };
    void AwaitCall(std::function<void()> Call);

    TPost FPost;
    std::shared_ptr<TShared> FShared = std::make_shared<TShared>();
    std::thread::id FUiThread = std::this_thread::get_id();
    std::thread FWorker;
    bool FRunning = false;
};
