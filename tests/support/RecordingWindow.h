// A window that records what the job does to it, for tests of the job without a toolkit.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "window/WindowSeam.h"

// Keeps the pane as lines and every effect, in order, as one text in Events:
//   "clear", "line:<text>", "replace:<text>", "pos:<n>", "max:<n>", "repaint bar", "repaint window",
//   "box:<text>", "wait cursor", "restore cursor:<id>", "start bound", "shown".
// The bar clamps as a real one does. ShowAndRun runs Operator (if set) in place of an
// event loop; ClickStart calls the bound Start handler.
class TRecordingWindow : public IBoosterWindow {
public:
    static constexpr TCursorId NormalCursor = 0;
    static constexpr TCursorId WaitCursor = 1;

    void AddLine(const std::string& Line) override;
    void ReplaceLastLine(const std::string& Line) override;
    void ClearPane() override;

    void SetBarPosition(double Position) override;
    double BarPosition() const override { return Bar.Position(); }
    void SetBarMaximum(double Maximum) override;
    double BarMaximum() const override { return Bar.Maximum(); }
    void RepaintBar() override;
    void RepaintWindow() override;

    void ShowErrorBox(const std::string& Text) override;

    std::string UserText() const override { return User; }
    void SetUserText(const std::string& Text) override { User = Text; }
    std::string PasswordText() const override { return Password; }
    void SetPasswordText(const std::string& Text) override { Password = Text; }

    TCursorId CurrentCursor() const override { return Cursor; }
    void ShowWaitCursor() override;
    void RestoreCursor(TCursorId Saved) override;

    void BindStart(std::function<void()> Handler) override;
    void BindCheck(std::function<void()> Handler) override { CheckHandler = std::move(Handler); }
    void BindCancel(std::function<void()> Handler) override { CancelHandler = std::move(Handler); }
    void BindRunStarting(std::function<void()> Handler) override { RunStartingHandler = std::move(Handler); }
    void ShowAndRun() override;

    // Presses Start as the operator would (the run-starting handler first); false when no
    // handler is bound.
    bool ClickStart();
    // Presses "Prüfen" as the operator would; false when no handler is bound.
    bool ClickCheck();
    // Cancels as the operator would; false when no handler is bound.
    bool ClickCancel();
    // Called inside ShowErrorBox, before it records the box (the files as they are then).
    std::function<void(const std::string& Text)> OnBox;

    std::vector<std::string> Pane;
    std::vector<std::string> Boxes;
    std::vector<std::string> Events;
    std::function<void(TRecordingWindow&)> Operator;
    std::string User;
    std::string Password;
    TBarValue Bar;
    TCursorId Cursor = NormalCursor;

private:
    std::function<void()> StartHandler;
    std::function<void()> CheckHandler;
    std::function<void()> CancelHandler;
    std::function<void()> RunStartingHandler;
};
