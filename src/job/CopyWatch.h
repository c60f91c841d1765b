// The normal run's copy, watched while it runs: the poller beside it and the view it feeds.
#pragma once

#include <chrono>
#include <memory>

#include "job/CopyPoller.h"
#include "job/CopyProgressView.h"

// From construction to its end (or Done) the copy's progress is read and shown. Nothing of it
// can fail the run: the poller keeps its failures to itself.
// Threads: all on the run's thread; the poller shows on its own.
class TCopyWatch {
public:
    TCopyWatch(std::unique_ptr<ICopyCounter> Counter, const TCopyProgressView& View,
               std::chrono::milliseconds Interval);
    // Stops the poller (its statement cancelled) and ends the terminal's line.
    ~TCopyWatch();
    TCopyWatch(const TCopyWatch&) = delete;
    TCopyWatch& operator=(const TCopyWatch&) = delete;

    // The copy went through: stops as the end does, and the bar stands at the copy's end.
    void Done();

private:
    void Stop();

    TCopyProgressView FView;
    std::unique_ptr<TCopyPoller> FPoller;
};
