// The window seam: everything the booster job asks of its window, without any widget type.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

// The bar as the seam describes it, kept the same way by every window: a position between 0
// and a maximum (at first 100).
class TBarValue {
public:
    static constexpr double DefaultMaximum = 100.0;

    double Position() const { return FPosition; }
    double Maximum() const { return FMaximum; }
    void SetPosition(double Position) { FPosition = std::clamp(Position, 0.0, FMaximum); }
    // A maximum below 0 is 0.
    void SetMaximum(double Maximum) {
        FMaximum = std::max(0.0, Maximum);
        FPosition = std::min(FPosition, FMaximum);
    }
    // The position on a bar of Steps steps, rounded; 0 while the maximum is 0.
    int Step(int Steps) const {
        const double share = FMaximum > 0 ? FPosition / FMaximum : 0.0;
        return static_cast<int>(std::lround(share * Steps));
    }

private:
    double FPosition = 0.0;
    double FMaximum = DefaultMaximum;
};

// The job (uRiveZuruzid) never touches a widget. It speaks to its window only through
// IBoosterWindow:
//   - the pane: AddLine appends one line at the end, ReplaceLastLine puts Line in place of the
//     last line (appends it to an empty pane), ClearPane empties it;
//   - the bar: a floating-point position between 0 and a maximum. SetBarPosition keeps the
//     given value within [0, maximum] (a position above the maximum shows as the maximum);
//     SetBarMaximum changes the maximum and clamps the position to it. RepaintBar and
//     RepaintWindow ask for a repaint;
//   - ShowErrorBox: a modal message box with the error icon and one OK button; returns when
//     it is closed;
//   - the two edit fields: UserText/SetUserText and PasswordText/SetPasswordText;
//   - the cursor: CurrentCursor returns an id of the cursor shown now, ShowWaitCursor shows
//     the hourglass, RestoreCursor sets back a cursor returned by CurrentCursor;
//   - BindStart binds the Start button's click to a handler (replacing any earlier one);
//     BindCheck binds the "Prüfen" button's click the same way; both run where Start runs;
//     BindCancel binds the operator's cancel ("Abbrechen", or closing the window during a
//     run) to a handler that must be safe to call from another thread than the run's;
//   - BindRunStarting binds a handler that the window calls where its events are handled, once
//     it has taken a Start or "Prüfen" press and before that run's handler begins: a cancel
//     that comes after it belongs to the new run, however soon;
//   - ShowAndRun shows the window as the application's main window and runs the event loop;
//     it returns when the operator closes the window.
// Threads: a window may run the Start handler on a worker thread; then every call of this seam
// may come from that thread, and the window carries it over to its UI thread through
// TRunThread (RunThread.h), as the Qt window in fRiveZuruzid does. TRecordingWindow
// (RecordingWindow.h), which the tests use, runs everything on the caller's thread.
class IBoosterWindow {
public:
    using TCursorId = int;

    virtual ~IBoosterWindow() = default;

    virtual void AddLine(const std::string& Line) = 0;
    virtual void ReplaceLastLine(const std::string& Line) = 0;
    virtual void ClearPane() = 0;

    virtual void SetBarPosition(double Position) = 0;
    virtual double BarPosition() const = 0;
    virtual void SetBarMaximum(double Maximum) = 0;
    virtual double BarMaximum() const = 0;
    virtual void RepaintBar() = 0;
    virtual void RepaintWindow() = 0;

    virtual void ShowErrorBox(const std::string& Text) = 0;

    virtual std::string UserText() const = 0;
    virtual void SetUserText(const std::string& Text) = 0;
    virtual std::string PasswordText() const = 0;
    virtual void SetPasswordText(const std::string& Text) = 0;

    virtual TCursorId CurrentCursor() const = 0;
    virtual void ShowWaitCursor() = 0;
    virtual void RestoreCursor(TCursorId Saved) = 0;

    virtual void BindStart(std::function<void()> Handler) = 0;
    virtual void BindCheck(std::function<void()> Handler) = 0;
    virtual void BindCancel(std::function<void()> Handler) = 0;
    virtual void BindRunStarting(std::function<void()> Handler) = 0;
    virtual void ShowAndRun() = 0;
};

// Creates the job's window. The program body installs the factory of its window toolkit
// before the job runs; without a factory the job has no window to show.
using TWindowFactory = std::function<std::unique_ptr<IBoosterWindow>()>;

void InstallWindowFactory(TWindowFactory Factory);
// Empty when none is installed.
const TWindowFactory& InstalledWindowFactory();
