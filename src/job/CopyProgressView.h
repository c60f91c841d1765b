// Where the copy's progress shows: the window's bar and one line of its pane that is renewed, or
// one line of a terminal that is overwritten.
#pragma once

#include <cstddef>
#include <iosfwd>

#include "job/CopyProgress.h"

class IBoosterWindow;

// Window may be null (the unattended mode), and so may Terminal (standard error when it is not a
// terminal: a log that collects it gets no progress lines). The bar moves from BarFrom, its
// position when the copy began, by BarSpan as the rows are copied.
// Threads: Show from one thread at a time (the poller's, or the run's for a copy in chunks);
// Finish after the last Show, on the run's thread.
class TCopyProgressView {
public:
    TCopyProgressView(IBoosterWindow* Window, double BarFrom, double BarSpan, std::ostream* Terminal);

    void Show(const TCopyProgress& Progress);
    // The copy went through: the bar stands at the end of its span.
    void Done();
    // Ends the terminal's line, so that what follows starts on a line of its own.
    void Finish();

private:
    IBoosterWindow* FWindow;
    double FBarFrom;
    double FBarSpan;
    std::ostream* FTerminal;
    bool FShown = false;
    std::size_t FTerminalWidth = 0;
};
