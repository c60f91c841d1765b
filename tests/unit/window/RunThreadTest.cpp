// The run thread of the windows: one run at a time on a worker, the worker's seam calls carried
// over to the UI thread in order, the run's end after its last call, and a window's end that
// waits for the worker without an event loop and without a new run. The test's own thread is
// the UI thread; what the window would post to its event loop waits here until Pump runs it.
#include "window/RunThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The event loop of a window, reduced to its queue: Post from any thread, Pump on the test's.
class TFakeUi {
public:
    TRunThread::TPost Post() {
        return [this](std::function<void()> call) {
            std::lock_guard<std::mutex> lock(Lock);
            Posted.push_back(std::move(call));
            Changed.notify_all();
        };
    }

    // Runs what was posted until Done holds; false when it does not within Limit.
    template <class TDone> bool PumpUntil(TDone done, std::chrono::seconds limit = 60s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            std::function<void()> call;
            {
                std::unique_lock<std::mutex> lock(Lock);
                if (Posted.empty()) {
                    if (std::chrono::steady_clock::now() >= deadline) return false;
                    Changed.wait_for(lock, 20ms);
                    continue;
                }
                call = std::move(Posted.front());
                Posted.pop_front();
            }
            call();
        }
        return true;
    }

    // Waits, without running anything, until Count calls were posted.
    bool WaitForPosts(size_t count) {
        std::unique_lock<std::mutex> lock(Lock);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (Posted.size() < count && std::chrono::steady_clock::now() < deadline)
            Changed.wait_for(lock, 20ms);
        return Posted.size() >= count;
    }

    // Runs everything posted so far.
    void RunPosted() {
        std::deque<std::function<void()>> calls;
        {
            std::lock_guard<std::mutex> lock(Lock);
            calls.swap(Posted);
        }
        for (auto& call : calls) call();
    }

private:
    std::mutex Lock;
    std::condition_variable Changed;
    std::deque<std::function<void()>> Posted;
};

TEST(RunThread, RunsOneRunAtATimeAndEndsItAfterItsLastCall) {
    TFakeUi ui;
    TRunThread run(ui.Post());
    const auto uiThread = std::this_thread::get_id();
    std::vector<std::string> seen;  // on the UI thread only
    std::thread::id workThread;
    int answer = 0;
    bool ended = false;
    ASSERT_TRUE(run.Start({[&] { seen.push_back("accepted"); },
                           [&] {
                               workThread = std::this_thread::get_id();
                               run.Queue([&] { seen.push_back("line 1"); });
                               run.Queue([&] { seen.push_back("line 2"); });
                               answer = run.Await<int>([&] {
                                   seen.push_back(std::this_thread::get_id() == uiThread ? "asked on UI" : "asked elsewhere");
                                   return 42;
                               });
                               run.Queue([&] { seen.push_back("line 3"); });
                           },
                           [&](std::exception_ptr escaped) {
                               seen.push_back(escaped ? "ended with error" : "ended");
                               ended = true;
                           }}));
    // Taken at once on the UI thread, before the worker could make any call.
    ASSERT_EQ(seen, std::vector<std::string>{"accepted"});
    EXPECT_TRUE(run.Running());
    // A second press while it runs starts nothing, not even its acceptance.
    bool secondTouched = false;
    EXPECT_FALSE(run.Start({[&] { secondTouched = true; }, [&] { secondTouched = true; }, {}}));

    ASSERT_TRUE(ui.PumpUntil([&] { return ended; }));
    EXPECT_FALSE(secondTouched);
    EXPECT_FALSE(run.Running());
    EXPECT_EQ(seen, (std::vector<std::string>{"accepted", "line 1", "line 2", "asked on UI", "line 3", "ended"}));
    EXPECT_EQ(answer, 42);
    EXPECT_NE(workThread, uiThread);

    // On the UI thread the calls run at once; a new run starts once the last has ended.
    int direct = run.Await<int>([] { return 7; });
    run.Queue([&] { ++direct; });
    EXPECT_EQ(direct, 8);
    bool again = false;
    ASSERT_TRUE(run.Start({{}, [] {}, [&](std::exception_ptr) { again = true; }}));
    EXPECT_TRUE(ui.PumpUntil([&] { return again; }));
}

TEST(RunThread, AnErrorThatEscapesTheRunReachesItsEnd) {
    TFakeUi ui;
    TRunThread run(ui.Post());
    std::string message;
    bool ended = false;
    ASSERT_TRUE(run.Start({{}, [] { throw std::runtime_error("lost connection"); },
                           [&](std::exception_ptr escaped) {
                               ended = true;
                               try {
                                   if (escaped) std::rethrow_exception(escaped);
                               } catch (const std::exception& e) {
                                   message = e.what();
                               }
                           }}));
    ASSERT_TRUE(ui.PumpUntil([&] { return ended; }));
    EXPECT_EQ(message, "lost connection");
}

// The window ends while the worker waits for an answer from the UI thread: Close answers it
// (with nothing) and joins the worker with no event loop running, runs none of the calls that
// wait, and takes no further run.
TEST(RunThread, CloseAnswersTheWaitingWorkerJoinsItAndTakesNoFurtherRun) {
    TFakeUi ui;
    bool queuedRan = false;
    bool endedCalled = false;
    int answer = -1;
    std::atomic<bool> workReturned{false};
    {
        TRunThread run(ui.Post());
        ASSERT_TRUE(run.Start({{},
                               [&] {
                                   run.Queue([&] { queuedRan = true; });
                                   answer = run.Await<int>([] { return 42; });
                                   // Calls after the end go nowhere.
                                   run.Queue([&] { queuedRan = true; });
                                   workReturned = true;
                               },
                               [&](std::exception_ptr) { endedCalled = true; }}));
        // The worker has queued its line and waits for its answer.
        ASSERT_TRUE(ui.WaitForPosts(2));
        run.Close();
        EXPECT_TRUE(workReturned);
        EXPECT_EQ(answer, 0);
        EXPECT_FALSE(run.Running());
        bool started = false;
        EXPECT_FALSE(run.Start({[&] { started = true; }, [&] { started = true; }, {}}));
        EXPECT_FALSE(started);
        // Deliveries that reach the event loop after the end run nothing.
        ui.RunPosted();
        EXPECT_FALSE(queuedRan);
        EXPECT_FALSE(endedCalled);
    }
}

// A delivery still in the event loop when the run thread is gone finds nothing to run.
TEST(RunThread, ADeliveryAfterTheEndRunsNothing) {
    TFakeUi ui;
    bool ran = false;
    {
        TRunThread run(ui.Post());
        std::atomic<bool> queued{false};
        ASSERT_TRUE(run.Start({{},
                               [&] {
                                   run.Queue([&] { ran = true; });
                                   queued = true;
                               },
                               {}}));
        ASSERT_TRUE(ui.WaitForPosts(1));
        while (!queued) std::this_thread::yield();
    }
    ui.RunPosted();
    EXPECT_FALSE(ran);
}

TEST(RunThread, BetweenCallsRunsOnlyWhileMoreCallsWait) {
    TFakeUi ui;
    std::vector<std::string> seen;  // on the UI thread only
    TRunThread run(ui.Post(), [&] { seen.push_back("input"); });
    bool ended = false;
    ASSERT_TRUE(run.Start({{},
                           [&] {
                               for (const char* line : {"line 1", "line 2", "line 3"})
                                   run.Queue([&seen, line] { seen.push_back(line); });
                           },
                           [&](std::exception_ptr) { ended = true; }}));
    // All three lines and the run's end wait before the UI thread takes the first delivery.
    ASSERT_TRUE(ui.WaitForPosts(4));
    ui.RunPosted();
    ASSERT_TRUE(ended);
    EXPECT_EQ(seen, (std::vector<std::string>{"line 1", "input", "line 2", "input", "line 3", "input"}));
    // The UI thread's own calls run at once, with nothing between.
    run.Queue([&] { seen.push_back("direct"); });
    EXPECT_EQ(seen.back(), "direct");
    EXPECT_EQ(seen.size(), 7u);
}

} // namespace
