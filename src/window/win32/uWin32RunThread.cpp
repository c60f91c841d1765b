// The Windows window's worker thread and the carrying-over of seam calls.
#include "window/win32/uWin32RunThread.h"

#include <utility>

TWin32RunThread::TWin32RunThread(TPost Post) : FPost(std::move(Post)) {}

TWin32RunThread::~TWin32RunThread() { Close(); }

bool TWin32RunThread::Start(TRun Run) {
    {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        if (FShared->Closed) return false;
    }
    if (FRunning) return false;
    if (FWorker.joinable()) FWorker.join();
    FRunning = true;
    if (Run.Accepted) Run.Accepted();
    FWorker = std::thread([this, work = std::move(Run.Work), ended = std::move(Run.Ended),
                           shared = FShared] {
        std::exception_ptr escaped;
        try {
            if (work) work();
        } catch (...) {
            escaped = std::current_exception();
        }
        // Behind every seam call of the run, in the UI thread's queue.
        FPost([this, ended, escaped, shared] {
            {
                std::lock_guard<std::mutex> lock(shared->Lock);
                if (shared->Closed) return;
            }
            // The worker is about to end; it is joined at the next Start or at Close, so that
            // the UI thread does not wait for a thread's exit here.
            FRunning = false;
            if (ended) ended(escaped);
        });
    });
    return true;
}

void TWin32RunThread::Queue(std::function<void()> Call) {
    if (OnUiThread()) {
        Call();
        return;
    }
    FPost([shared = FShared, Call = std::move(Call)] {
        {
            std::lock_guard<std::mutex> lock(shared->Lock);
            if (shared->Closed) return;
        }
        Call();
    });
}

void TWin32RunThread::AwaitCall(std::function<void()> Call) {
    auto done = std::make_shared<bool>(false);
    FPost([shared = FShared, Call = std::move(Call), done] {
        {
            std::lock_guard<std::mutex> lock(shared->Lock);
            if (shared->Closed) return;
        }
        Call();
        std::lock_guard<std::mutex> lock(shared->Lock);
        *done = true;
        shared->Answered.notify_all();
    });
    std::unique_lock<std::mutex> lock(FShared->Lock);
    FShared->Answered.wait(lock, [&] { return *done || FShared->Closed; });
}

void TWin32RunThread::Close() {
    {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Closed = true;
        FShared->Answered.notify_all();
    }
    if (FWorker.joinable()) FWorker.join();
    FRunning = false;
}
