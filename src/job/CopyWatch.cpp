// The copy watched.
#include "job/CopyWatch.h"

#include <utility>

TCopyWatch::TCopyWatch(std::unique_ptr<ICopyCounter> Counter, const TCopyProgressView& View,
                       std::chrono::milliseconds Interval)
    : FView(View),
      FPoller(std::make_unique<TCopyPoller>(std::move(Counter),
                                            [this](const TCopyProgress& Progress) { FView.Show(Progress); },
                                            Interval)) {}

TCopyWatch::~TCopyWatch() { Stop(); }

void TCopyWatch::Stop() {
    if (!FPoller) return;
    FPoller->Stop();
    FPoller.reset();
    FView.Finish();
}

void TCopyWatch::Done() {
    Stop();
    FView.Done();
}
