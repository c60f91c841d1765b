// The run's worker thread and the calls it hands to the UI thread.
#include "window/RunThread.h"

#include <chrono>
#include <utility>

// What the UI thread, the worker and a Post still on its way share.
struct TRunThread::TShared {
    struct TCall {
        std::function<void()> Run;
        bool Done = false;
    };

    TPost Post;
    std::function<void()> BetweenCalls;
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::shared_ptr<TCall>> Calls;
    bool Closed = false;

    // On the UI thread: runs the calls that wait, in order, each outside the lock.
    void Deliver() {
        for (;;) {
            std::shared_ptr<TCall> call;
            {
                std::lock_guard<std::mutex> lock(Lock);
                if (Closed || Calls.empty()) return;
                call = std::move(Calls.front());
                Calls.pop_front();
            }
            call->Run();
            bool more = false;
            {
                std::lock_guard<std::mutex> lock(Lock);
                call->Done = true;
                more = !Closed && !Calls.empty();
            }
            Changed.notify_all();
            if (more && BetweenCalls) BetweenCalls();
        }
    }
};

TRunThread::TRunThread(TPost Post, std::function<void()> BetweenCalls)
    : FShared(std::make_shared<TShared>()), FUiThread(std::this_thread::get_id()) {
    FShared->Post = std::move(Post);
    FShared->BetweenCalls = std::move(BetweenCalls);
}

TRunThread::~TRunThread() { Close(); }

bool TRunThread::OnUiThread() const { return std::this_thread::get_id() == FUiThread; }

bool TRunThread::Start(TRun Run) {
    if (FRunning || FClosed || !Run.Work) return false;
    FRunning = true;
    if (Run.Accepted) Run.Accepted();
    try {
        FWorker = std::thread([this, work = std::move(Run.Work), ended = std::move(Run.Ended)] {
            std::exception_ptr escaped;
            try {
                work();
            } catch (...) {
                escaped = std::current_exception();
            }
            // The last call of the run: behind every seam call the work made.
            Queue([this, ended, escaped] {
                if (FWorker.joinable()) FWorker.join();
                FRunning = false;
                if (ended) ended(escaped);
            });
        });
    } catch (...) {
        FRunning = false;
        throw;
    }
    return true;
}

void TRunThread::Queue(std::function<void()> Call) {
    if (OnUiThread()) {
        Call();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        if (FShared->Closed) return;
        FShared->Calls.push_back(std::make_shared<TShared::TCall>(TShared::TCall{std::move(Call)}));
    }
    PostDelivery();
}

void TRunThread::AwaitCall(std::function<void()> Call) {
    auto call = std::make_shared<TShared::TCall>(TShared::TCall{std::move(Call)});
    {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        if (FShared->Closed) return;
        FShared->Calls.push_back(call);
    }
    PostDelivery();
    std::unique_lock<std::mutex> lock(FShared->Lock);
    // In short slices: a wake-up that the thread library loses costs one slice.
    while (!call->Done && !FShared->Closed)
        FShared->Changed.wait_for(lock, std::chrono::milliseconds(50));
}

void TRunThread::PostDelivery() {
    // A delivery that arrives after the end finds the shared part gone, or closed.
    std::weak_ptr<TShared> shared = FShared;
    FShared->Post([shared] {
        if (auto alive = shared.lock()) alive->Deliver();
    });
}

void TRunThread::Close() {
    {
        std::lock_guard<std::mutex> lock(FShared->Lock);
        FShared->Closed = true;
        FShared->Calls.clear();
    }
    FShared->Changed.notify_all();
    FClosed = true;
    if (FWorker.joinable()) FWorker.join();
    FRunning = false;
}
