// The recording window.
#include "RecordingWindow.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace {
std::string number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}
}  // namespace

void TRecordingWindow::AddLine(const std::string& Line) {
    Pane.push_back(Line);
    Events.push_back("line:" + Line);
}

void TRecordingWindow::ReplaceLastLine(const std::string& Line) {
    if (Pane.empty())
        Pane.push_back(Line);
    else
        Pane.back() = Line;
    Events.push_back("replace:" + Line);
}

void TRecordingWindow::ClearPane() {
    Pane.clear();
    Events.push_back("clear");
}

void TRecordingWindow::SetBarPosition(double NewPosition) {
    Bar.SetPosition(NewPosition);
    Events.push_back("pos:" + number(Bar.Position()));
}

void TRecordingWindow::SetBarMaximum(double NewMaximum) {
    Bar.SetMaximum(NewMaximum);
    Events.push_back("max:" + number(Bar.Maximum()));
}

void TRecordingWindow::RepaintBar() { Events.push_back("repaint bar"); }

void TRecordingWindow::RepaintWindow() { Events.push_back("repaint window"); }

void TRecordingWindow::ShowErrorBox(const std::string& Text) {
    if (OnBox) OnBox(Text);
    Boxes.push_back(Text);
    Events.push_back("box:" + Text);
}

void TRecordingWindow::ShowWaitCursor() {
    Cursor = WaitCursor;
    Events.push_back("wait cursor");
}

void TRecordingWindow::RestoreCursor(TCursorId Saved) {
    Cursor = Saved;
    Events.push_back("restore cursor:" + std::to_string(Saved));
}

void TRecordingWindow::BindStart(std::function<void()> Handler) {
    StartHandler = std::move(Handler);
    Events.push_back("start bound");
}

void TRecordingWindow::ShowAndRun() {
    Events.push_back("shown");
    if (Operator) Operator(*this);
}

bool TRecordingWindow::ClickCheck() {
    if (!CheckHandler) return false;
    if (RunStartingHandler) RunStartingHandler();
    CheckHandler();
    return true;
}

bool TRecordingWindow::ClickStart() {
    if (!StartHandler) return false;
    if (RunStartingHandler) RunStartingHandler();
    StartHandler();
    return true;
}

bool TRecordingWindow::ClickCancel() {
    if (!CancelHandler) return false;
    CancelHandler();
    return true;
}
