// Shared fixture of the job tests: a fresh temporary folder, the platform pointed at it, a
// command line of switches, and an end-of-process handler that throws instead of exiting.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "TempFolder.h"
#include "job/uExport.h"
#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

// Thrown by the test's end-of-process handler.
struct TEndCalled {
    int Code;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        ProgramFile = Folder + "/RiveZuruzid";
        Platform::SetProgramPathForTest(ProgramFile);
        Platform::SetRegistryFileForTest(Folder + "/registry.reg");
        SetEndProcessHandler([](int code) { throw TEndCalled{code}; });
    }

    void TearDown() override {
        ProgramSwitchModuleFinalize();
        SetEndProcessHandler(nullptr);
        Platform::ResetCommandLineForTest();
        Platform::SetRegistryFileForTest("");
        Platform::SetProgramPathForTest("");
    }

    // The command-line items ("/Name=Value") the switch registry sees; set before the first
    // lookup.
    void CommandLine(const std::vector<std::string>& items) {
        std::string text = ProgramFile;
        for (const std::string& item : items) text += " " + item;
        Platform::SetCommandLineForTest(text, items);
    }


    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string ProgramFile;
};
