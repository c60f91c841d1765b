// The booster window on the Windows API, driven as the operator would through its controls'
// messages: layout and texts, the seam's calls from the run thread, a run, a cancel and the
// close question.
#include "Pump.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "forms/FormScanner.h"
#include "window/win32/cController.h"
#include "window/win32/fRiveZuruzid.h"

namespace {

std::string text(HWND Control) { return Win32::WindowText(Control); }

TEST(WindowWin32, ControlsCarryTheFormsTextsAndNames) {
    TfrmRiveZuruzid form;
    EXPECT_EQ(text(form.Handle), "Mok's Booster");
    const std::vector<std::pair<HWND, std::string>> texts{
        {form.lblMaster, "SA-Account (leerlassen für Default)"},
        {form.lblUser, "&User"},
        {form.lblPassword, "&Passwort"},
        {form.lblFailure, "Information"},
        {form.pbConvert, "&Start"},
        {form.pbCancel, "&Abbrechen"},
        {form.pbCheck, "P&rüfen"}};
    for (const auto& [control, wanted] : texts) EXPECT_EQ(text(control), wanted);
    EXPECT_EQ(GetParent(form.edtUser), form.pnlMain);
    EXPECT_EQ(GetParent(form.gpbBar), form.pnlMain);
    EXPECT_EQ(GetParent(form.mlFailure), form.Handle);
    EXPECT_TRUE(GetWindowLongW(form.edtPassword, GWL_STYLE) & ES_PASSWORD);
    EXPECT_TRUE(GetWindowLongW(form.mlFailure, GWL_STYLE) & ES_READONLY);
    EXPECT_FALSE(IsWindowEnabled(form.pbCancel));
    EXPECT_EQ(LOWORD(SendMessageW(form.Handle, DM_GETDEFID, 0, 0)), TfrmRiveZuruzid::IdStart);
    EXPECT_EQ(Win32::FindControl(form.Handle, "edtPassword"), form.edtPassword);
}

TEST(WindowWin32, TabOrderAndFocusFollowTheForm) {
    TfrmRiveZuruzid form;
    form.Show();
    PumpUntil([] { return false; }, 0.2);
    EXPECT_EQ(GetFocus(), form.edtUser);
    std::vector<HWND> order;
    HWND at = form.edtUser;
    for (int i = 0; i < 7; ++i) {
        order.push_back(at);
        at = GetNextDlgTabItem(form.Handle, at, FALSE);
    }
    // "Abbrechen" is disabled at rest and not a stop.
    const std::vector<HWND> wanted{form.edtUser, form.edtPassword, form.mlFailure, form.pbCheck,
                                   form.pbConvert, form.edtUser, form.edtPassword};
    EXPECT_EQ(order, wanted);
}

TEST(WindowWin32, KeepsItsMinimumSizeAndAnchorsTheControls) {
    TfrmRiveZuruzid form;
    MINMAXINFO limits{};
    SendMessageW(form.Handle, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT outer{}, client{};
    GetWindowRect(form.Handle, &outer);
    GetClientRect(form.Handle, &client);
    const int frameWidth = (outer.right - outer.left) - client.right;
    const UINT dpi = Win32::DpiOf(form.Handle);
    EXPECT_EQ(limits.ptMinTrackSize.x - frameWidth, Win32::Scale(TfrmRiveZuruzid::MinimumWidth, dpi));
    EXPECT_EQ(client.right, Win32::Scale(469, dpi));
    EXPECT_EQ(client.bottom, Win32::Scale(408, dpi));

    // Wider and taller by 100: Start moves with the lower right corner, the pane grows.
    RECT before{}, paneBefore{};
    GetWindowRect(form.pbConvert, &before);
    GetWindowRect(form.mlFailure, &paneBefore);
    SetWindowPos(form.Handle, nullptr, 0, 0, outer.right - outer.left + 100, outer.bottom - outer.top + 100,
                 SWP_NOMOVE | SWP_NOZORDER);
    RECT after{}, paneAfter{};
    GetWindowRect(form.pbConvert, &after);
    GetWindowRect(form.mlFailure, &paneAfter);
    EXPECT_EQ(after.left - before.left, 100);
    EXPECT_EQ(after.top - before.top, 100);
    EXPECT_EQ((paneAfter.right - paneAfter.left) - (paneBefore.right - paneBefore.left), 100);
    EXPECT_EQ((paneAfter.bottom - paneAfter.top) - (paneBefore.bottom - paneBefore.top), 100);
}

TEST(WindowWin32, PaneBarAndFieldsAnswerTheSeam) {
    TfrmRiveZuruzid form;
    form.SetUserText("sa");
    form.SetPasswordText("geheim");
    EXPECT_EQ(text(form.edtUser), "sa");
    EXPECT_EQ(form.PasswordText(), "geheim");
    form.AddLine("Versuche zu verbinden:");
    form.AddLine("Änderung von moks erfolgreich durchgeführt.");
    EXPECT_EQ(text(form.mlFailure), "Versuche zu verbinden:\r\nÄnderung von moks erfolgreich durchgeführt.");
    // The copy's progress renews the last line in place (the umlaut counts as one character).
    form.ReplaceLastLine("Kopie läuft seit 2 s");
    EXPECT_EQ(text(form.mlFailure), "Versuche zu verbinden:\r\nKopie läuft seit 2 s");
    form.ReplaceLastLine("Kopie: 5 von 10 Zeilen (50 %)");
    EXPECT_EQ(text(form.mlFailure), "Versuche zu verbinden:\r\nKopie: 5 von 10 Zeilen (50 %)");
    form.ClearPane();
    EXPECT_EQ(text(form.mlFailure), "");
    form.SetBarMaximum(3);
    form.SetBarPosition(5);  // above the maximum: shows as the maximum
    EXPECT_EQ(form.BarPosition(), 3.0);
    EXPECT_EQ(SendMessageW(form.gpbBar, PBM_GETPOS, 0, 0), 1000);
    form.SetBarPosition(1.5);
    EXPECT_EQ(SendMessageW(form.gpbBar, PBM_GETPOS, 0, 0), 500);
    const auto saved = form.CurrentCursor();
    form.ShowWaitCursor();
    EXPECT_NE(form.CurrentCursor(), saved);
    form.RestoreCursor(saved);
    EXPECT_EQ(form.CurrentCursor(), saved);
}

// A run that speaks through the seam from the run thread and waits for the cancel.
struct TWaitingRun {
    std::atomic<bool> Cancelled{false};
    std::atomic<bool> Ended{false};
    std::string User;

    void Bind(TfrmRiveZuruzid& Form) {
        Form.BindStart([this, &Form] {
            User = Form.UserText();
            Form.ClearPane();
            Form.SetBarMaximum(3);
            Form.AddLine("gestartet");
            Form.SetBarPosition(1);
            while (!Cancelled) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Form.AddLine("abgebrochen");
            Ended = true;
        });
        Form.BindCancel([this] { Cancelled = true; });
    }
};

TEST(WindowWin32, StartRunsOnTheRunThreadAndAbbrechenCancelsIt) {
    TfrmRiveZuruzid form;
    TWaitingRun run;
    run.Bind(form);
    form.Show();
    SetWindowTextW(form.edtUser, L"operator");
    Click(form.pbConvert);
    ASSERT_TRUE(PumpUntil([&] { return form.PaneLines().size() == 1; }));
    EXPECT_EQ(run.User, "operator");
    EXPECT_TRUE(form.Running());
    EXPECT_FALSE(IsWindowEnabled(form.pbConvert));
    EXPECT_FALSE(IsWindowEnabled(form.pbCheck));
    EXPECT_TRUE(IsWindowEnabled(form.pbCancel));
    EXPECT_EQ(SendMessageW(form.gpbBar, PBM_GETPOS, 0, 0), 333);
    // A second Start during the run is refused.
    SendMessageW(form.Handle, WM_COMMAND, MAKEWPARAM(TfrmRiveZuruzid::IdStart, BN_CLICKED), 0);

    Click(form.pbCancel);
    ASSERT_TRUE(PumpUntil([&] { return !form.Running(); }));
    EXPECT_TRUE(run.Ended);
    EXPECT_EQ(text(form.mlFailure), "gestartet\r\nabgebrochen");
    EXPECT_TRUE(IsWindowEnabled(form.pbConvert));
    EXPECT_FALSE(IsWindowEnabled(form.pbCancel));
}

// The operator's key press while the run's calls pile up: it is taken after the first of them,
// not after the last.
TEST(WindowWin32, AbbrechenIsTakenWhileTheRunsCallsStillWait) {
    constexpr size_t Lines = 300;
    TfrmRiveZuruzid form;
    std::atomic<bool> queued{false}, cancelled{false};
    size_t linesAtCancel = 0;
    form.BindStart([&] {
        for (size_t i = 0; i < Lines; ++i) form.AddLine("Zeile " + std::to_string(i));
        queued = true;
        for (int i = 0; i < 6000 && !cancelled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    form.BindCancel([&] {
        linesAtCancel = form.PaneLines().size();
        cancelled = true;
    });
    form.Show();
    Click(form.pbConvert);
    SetFocus(form.pbCancel);
    // The UI thread runs none of the run's calls until every line waits for it (it answers only
    // what other threads send it meanwhile), and a space bar press on "Abbrechen" waits behind
    // them as input.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!queued && std::chrono::steady_clock::now() < deadline) {
        MSG sent{};
        PeekMessageW(&sent, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(queued);
    INPUT keys[2]{};
    for (INPUT& key : keys) {
        key.type = INPUT_KEYBOARD;
        key.ki.wVk = VK_SPACE;
    }
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    ASSERT_EQ(SendInput(2, keys, sizeof(INPUT)), 2u);

    ASSERT_TRUE(PumpUntil([&] { return !form.Running(); }, 60));
    ASSERT_TRUE(cancelled);
    EXPECT_LT(linesAtCancel, Lines / 2);
    EXPECT_EQ(form.PaneLines().size(), Lines);
}

TEST(WindowWin32, ReturnInAFieldPressesStart) {
    TfrmRiveZuruzid form;
    std::atomic<int> started{0};
    form.BindStart([&] { ++started; });
    form.Show();
    SetFocus(form.edtPassword);
    MSG key{form.edtPassword, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
    TfrmRiveZuruzid::HandleMessage(key);
    ASSERT_TRUE(PumpUntil([&] { return started == 1 && !form.Running(); }));
}

TEST(WindowWin32, ClosingDuringARunAsksAndCancelsOnYes) {
    TfrmRiveZuruzid form;
    TWaitingRun run;
    run.Bind(form);
    std::vector<std::string> asked;
    bool answer = false;
    form.Question = [&](const std::string& Text) {
        asked.push_back(Text);
        return answer;
    };
    form.Show();
    Click(form.pbConvert);
    ASSERT_TRUE(PumpUntil([&] { return form.PaneLines().size() == 1; }));

    SendMessageW(form.Handle, WM_CLOSE, 0, 0);
    ASSERT_EQ(asked, std::vector<std::string>{"Der Lauf ist noch nicht beendet. Abbrechen?"});
    EXPECT_TRUE(IsWindow(form.Handle));
    EXPECT_FALSE(run.Cancelled);

    answer = true;
    HWND window = form.Handle;
    SendMessageW(form.Handle, WM_CLOSE, 0, 0);
    EXPECT_TRUE(run.Cancelled);
    ASSERT_TRUE(PumpUntil([&] { return !IsWindow(window); }));
    EXPECT_TRUE(run.Ended);
}

TEST(WindowWin32, ErrorBoxWaitsOnTheUiThread) {
    TfrmRiveZuruzid form;
    std::vector<std::string> boxes;
    std::atomic<DWORD> boxThread{0};
    form.ErrorBox = [&](const std::string& Text) {
        boxThread = GetCurrentThreadId();
        boxes.push_back(Text);
    };
    form.BindStart([&] { form.ShowErrorBox("Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!"); });
    Click(form.pbConvert);
    ASSERT_TRUE(PumpUntil([&] { return !form.Running() && !boxes.empty(); }));
    EXPECT_EQ(boxThread, GetCurrentThreadId());
    EXPECT_EQ(boxes, std::vector<std::string>{"Die Verbindung mit der Datenbank konnte nicht aufgebaut werden!"});
}

TEST(WindowWin32, AnErrorThatEscapesTheRunReachesTheExceptionEventOnTheUiThread) {
    TfrmRiveZuruzid form;
    std::vector<std::string> failures;
    DWORD eventThread = 0;
    ApplicationExceptionEvent() = [&](HWND Sender, const std::exception& Failure) {
        EXPECT_EQ(Sender, form.Handle);
        eventThread = GetCurrentThreadId();
        failures.push_back(Failure.what());
    };
    form.BindStart([] { throw std::runtime_error("entkommen"); });
    Click(form.pbConvert);
    ASSERT_TRUE(PumpUntil([&] { return !failures.empty(); }));
    ApplicationExceptionEvent() = nullptr;
    EXPECT_EQ(failures, std::vector<std::string>{"entkommen"});
    EXPECT_EQ(eventThread, GetCurrentThreadId());
    EXPECT_FALSE(form.Running());
    EXPECT_TRUE(IsWindowEnabled(form.pbConvert));
}

// The form support walks the window's controls as it walks Qt's widgets: the form, what it
// owns, and below a child only where a handler matched it.
class TRecordingHandler : public TActionHandler {
public:
    TRecordingHandler() : TActionHandler("TranslateForms") {}
    void Execute(TFormComponent Component) override { Executed.push_back(ComponentName(Component)); }
    std::vector<std::string> Executed;
};

TEST(WindowWin32, FormScannerWalksTheControls) {
    TfrmRiveZuruzid form;
    auto handler = std::make_shared<TRecordingHandler>();
    TFormScanner scanner(form.Handle);
    scanner.AddHandler(handler);
    scanner.DoSpecificAction("TranslateForms");
    const std::vector<std::string> wanted{"frmRiveZuruzid", "pnlMain",   "lblMaster", "lblUser",    "edtUser",
                                          "lblPassword",    "edtPassword", "gpbBar",  "pnlSplitter", "lblFailure",
                                          "mlFailure",      "pbCheck",     "pbCancel", "pbConvert"};
    EXPECT_EQ(handler->Executed, wanted);
}

}  // namespace
