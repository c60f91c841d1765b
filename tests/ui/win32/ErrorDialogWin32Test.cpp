// The error dialog and its controller on the Windows API: levels, details, "Speichern", the
// keys that close it, and failures that are not application errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "Pump.h"
#include "errors/uError.h"
#include "forms/uFormularTranslator.h"
#include "window/win32/cError.h"
#include "window/win32/fError.h"

namespace {

std::string text(HWND Control) { return Win32::WindowText(Control); }

// While the dialog is shown modally, Steps run from its own message loop.
std::function<void()> pendingSteps;
void CALLBACK runSteps(HWND, UINT, UINT_PTR Timer, DWORD) {
    KillTimer(nullptr, Timer);
    auto steps = std::move(pendingSteps);
    pendingSteps = nullptr;
    if (steps) steps();
}
void whileShown(std::function<void()> Steps) {
    pendingSteps = std::move(Steps);
    SetTimer(nullptr, 0, 50, runSteps);
}

class ErrorDialogWin32 : public ::testing::Test {
protected:
    void SetUp() override {
        InitFormularTranslatorModule();
        InitErrorControllerModule();
        InitErrorDialogModule();
        ASSERT_NE(ErrorDialog, nullptr);
        Controller().Beep = [this] { ++Beeps; };
        Controller().Stamp = [] { return std::string("13.12.2026 10:00:00"); };
    }
    void TearDown() override {
        FinishErrorControllerModule();
        FinishErrorDialogModule();
        FinishFormularTranslatorModule();
    }
    TErrorController& Controller() { return *ErrorDialog->Controller; }
    // Delivers Failure as an escaped failure of an event.
    void Deliver(const std::exception& Failure) { DeliverApplicationException(nullptr, Failure); }

    int Beeps = 0;
};

EError twoLineError() {
    EError error("Das Ändern der Datenbank ist fehlgeschlagen!");
    error.Lines.push_back({"Login failed for user 'sa'.", std::vector<std::string>{"18456: Login failed", "State 8"}});
    error.Lines.push_back({"Die Verbindung ist getrennt", std::nullopt});
    return error;
}

TEST_F(ErrorDialogWin32, OpensOnTheTopLevelAndStepsDownAndUp) {
    TfrmException& dialog = *ErrorDialog;
    EXPECT_EQ(text(dialog.Handle), "Fehler");
    EXPECT_EQ(text(dialog.pbSave), "S&peichern");
    bool checked = false;
    whileShown([&] {
        checked = true;
        EXPECT_TRUE(IsWindowVisible(dialog.Handle));
        EXPECT_EQ(text(dialog.lblLevelNumber), "3");
        EXPECT_EQ(text(dialog.mlError), "Das Ändern der Datenbank ist fehlgeschlagen!");
        EXPECT_TRUE(IsWindowEnabled(dialog.pbPrevious));
        EXPECT_FALSE(IsWindowEnabled(dialog.pbNext));
        EXPECT_FALSE(IsWindowEnabled(dialog.cbDetails));
        EXPECT_EQ(GetFocus(), dialog.pbClose);
        Click(dialog.pbPrevious);
        Click(dialog.pbPrevious);
        EXPECT_EQ(text(dialog.lblLevelNumber), "1");
        EXPECT_FALSE(IsWindowEnabled(dialog.pbPrevious));
        EXPECT_TRUE(IsWindowEnabled(dialog.cbDetails));
        Click(dialog.cbDetails);
        EXPECT_EQ(text(dialog.mlError), "Login failed for user 'sa'.\r\nDetails:\r\n18456: Login failed\r\nState 8");
        // The tick stays on a level without details, where the box is disabled.
        Click(dialog.pbNext);
        EXPECT_FALSE(IsWindowEnabled(dialog.cbDetails));
        EXPECT_EQ(SendMessageW(dialog.cbDetails, BM_GETCHECK, 0, 0), BST_CHECKED);
        EXPECT_EQ(text(dialog.mlError), "Die Verbindung ist getrennt");
        // Escape closes the dialog like "&Schließen".
        MSG key{dialog.pbClose, WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
        TfrmRiveZuruzid::HandleMessage(key);
    });
    Deliver(twoLineError());
    EXPECT_TRUE(checked);
    EXPECT_EQ(Beeps, 1);
    EXPECT_FALSE(IsWindowVisible(dialog.Handle));
}

TEST_F(ErrorDialogWin32, AFailureOfAnotherTypeShowsItsTypeNameAndMessage) {
    std::string memo, level;
    bool previous = true, next = true;
    whileShown([&] {
        memo = text(ErrorDialog->mlError);
        level = text(ErrorDialog->lblLevelNumber);
        previous = IsWindowEnabled(ErrorDialog->pbPrevious);
        next = IsWindowEnabled(ErrorDialog->pbNext);
        Click(ErrorDialog->pbClose);
    });
    Deliver(std::runtime_error("kaputt"));
    EXPECT_NE(memo.find(":\r\nkaputt"), std::string::npos) << memo;
    EXPECT_EQ(level, "1");
    EXPECT_FALSE(previous);
    EXPECT_FALSE(next);
}

TEST_F(ErrorDialogWin32, AbortIsSilent) {
    Deliver(EAbort());
    EXPECT_EQ(Beeps, 0);
    EXPECT_FALSE(IsWindowVisible(ErrorDialog->Handle));
}

TEST_F(ErrorDialogWin32, SpeichernAppendsTheRecordAndCancelWritesNothing) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("booster-error-" + std::to_string(GetCurrentProcessId()) + ".log");
    std::filesystem::remove(file);
    bool cancel = true;
    Controller().ChooseFile = [&]() -> std::optional<std::string> {
        if (cancel) return std::nullopt;
        return file.string();
    };
    whileShown([&] {
        Click(ErrorDialog->pbSave);  // cancelled
        cancel = false;
        Click(ErrorDialog->pbSave);
        Click(ErrorDialog->pbSave);
        Click(ErrorDialog->pbClose);
    });
    EError error("Oben");
    error.Lines.push_back({"Unten", std::nullopt});
    Deliver(error);
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    in.close();
    const std::string record = "\r\n13.12.2026 10:00:00:\r\n---\r\nUnten\r\n---\r\nOben\r\n";
    EXPECT_EQ(content.str(), record + record);
    std::filesystem::remove(file);
}

TEST_F(ErrorDialogWin32, ReturnClosesTheDialog) {
    whileShown([&] {
        MSG key{ErrorDialog->pbPrevious, WM_KEYDOWN, VK_RETURN, 0, 0, {}};
        TfrmRiveZuruzid::HandleMessage(key);
    });
    Deliver(EError("Eine Ebene"));
    EXPECT_FALSE(IsWindowVisible(ErrorDialog->Handle));
}

}  // namespace
