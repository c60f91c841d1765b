// The copy's progress in the window and on a terminal.
#include "job/CopyProgressView.h"

#include <ostream>
#include <string>

#include "window/WindowSeam.h"

TCopyProgressView::TCopyProgressView(IBoosterWindow* Window, double BarFrom, double BarSpan,
                                     std::ostream* Terminal)
    : FWindow(Window), FBarFrom(BarFrom), FBarSpan(BarSpan), FTerminal(Terminal) {}

void TCopyProgressView::Show(const TCopyProgress& Progress) {
    const std::string line = Progress.Line();
    if (FWindow) {
        if (const std::optional<double> share = Progress.Share()) {
            FWindow->SetBarPosition(FBarFrom + *share * FBarSpan);
            FWindow->RepaintBar();
        }
        // One line in the pane, renewed in place: a long copy does not push the batches out.
        if (FShown)
            FWindow->ReplaceLastLine(line);
        else
            FWindow->AddLine(line);
    }
    if (FTerminal) {
        // Blanks cover what a longer line before left behind.
        const std::size_t width = line.size();
        *FTerminal << '\r' << line;
        if (width < FTerminalWidth) *FTerminal << std::string(FTerminalWidth - width, ' ');
        FTerminalWidth = width;
        FTerminal->flush();
    }
    FShown = true;
}

void TCopyProgressView::Done() {
    if (!FWindow) return;
    FWindow->SetBarPosition(FBarFrom + FBarSpan);
    FWindow->RepaintBar();
}

void TCopyProgressView::Finish() {
    if (!FTerminal || !FShown) return;
    *FTerminal << '\n';
    FTerminal->flush();
    FShown = false;
}
