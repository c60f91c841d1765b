// The run's worker thread and the carrying-over of a window's seam calls to its UI thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What a window needs to run the job beside its event loop, for any toolkit: Start runs one run
// at a time on a worker thread; Queue and Await carry the worker's seam calls over to the UI
// thread, in the order they were made. The window offers only Post: "run this on my UI thread,
// later" (a queued call into its event loop). The calls wait here, not in the toolkit's queue,
// so that Close can answer a worker that waits for the UI thread without the toolkit, and a
// Post that arrives after the end finds nothing to run.
// A run can hand over calls faster than a window carries them out (a pane that lays out its
// text anew for every line): a window may then name BetweenCalls, which runs on the UI thread
// between two calls of one delivery while more wait, to take in the operator's input there
// instead of after the last call.
// Threads: the constructor, Start, Running, Close and the destructor on the UI thread; Queue
// and Await from any thread (run at once on the UI thread); Post from any thread.
// The UI thread owns FWorker, FRunning and FClosed; FShared->Lock guards Calls and Closed in
// FShared and each waiting call's Done. It is the only lock, and is never held while a call,
// a handler or Post runs.
class TRunThread {
public:
    using TPost = std::function<void(std::function<void()> Call)>;

    // One run: Accepted on the UI thread once the run is taken (before the worker starts: from
    // then on a cancel belongs to this run), Work on the worker, then Ended on the UI thread
    // after every seam call of Work, with the error that escaped Work (or null).
    struct TRun {
        std::function<void()> Accepted;
        std::function<void()> Work;
        std::function<void(std::exception_ptr Escaped)> Ended;
    };

    explicit TRunThread(TPost Post, std::function<void()> BetweenCalls = {});
    // Closes.
    ~TRunThread();
    TRunThread(const TRunThread&) = delete;
    TRunThread& operator=(const TRunThread&) = delete;

    // Starts Run unless one goes on or the thread was closed; false then, and nothing of Run
    // is called.
    bool Start(TRun Run);
    // True from Start until Ended has been called.
    bool Running() const { return FRunning; }
    bool OnUiThread() const;

    // Call on the UI thread, after every call queued before it.
    void Queue(std::function<void()> Call);
    // Call on the UI thread, waited for; its result. After Close the call is not run and the
    // result is T{}: the window that answered is gone.
    template <class T> T Await(const std::function<T()>& Call) {
        if (OnUiThread()) return Call();
        T result{};
        AwaitCall([&] { result = Call(); });
        return result;
    }

    // The window's end: every later Start is refused, calls not yet run are dropped, a worker
    // that waits for an answer gets none, and the worker is joined (without an event loop). The
    // caller cancels the run first, or the join waits for its end. Ended is not called.
    void Close();

    struct TShared;

private:
    void AwaitCall(std::function<void()> Call);
    void PostDelivery();

    std::shared_ptr<TShared> FShared;
    std::thread::id FUiThread;
    std::thread FWorker;
    bool FRunning = false;
    bool FClosed = false;
};
