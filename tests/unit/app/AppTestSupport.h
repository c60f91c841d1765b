// Shared fixture of the job tests: a fresh temporary folder, the platform pointed at it, a
// command line of switches, and an end-of-process handler that throws instead of exiting.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/uExport.h"
#include "platform/Platform.h"
#include "switches/uProgramSwitch.h"

// Thrown by the test's end-of-process handler.
struct TEndCalled {
    int Code;
};

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "booster-app-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        Folder = pattern;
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
        std::error_code ignored;
        std::filesystem::remove_all(Folder, ignored);
    }

    // The command-line items ("/Name=Value") the switch registry sees; set before the first
    // lookup.
    void CommandLine(const std::vector<std::string>& items) {
        std::string text = ProgramFile;
        for (const std::string& item : items) text += " " + item;
        Platform::SetCommandLineForTest(text, items);
    }

    // The texts of a log file's lines, each checked for its time stamp and cut after it.
    static std::vector<std::string> LogTexts(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        std::vector<std::string> texts;
        static const std::regex line(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: (.*)\r$)");
        std::string raw;
        while (std::getline(content, raw)) {
            std::smatch match;
            EXPECT_TRUE(std::regex_match(raw, match, line)) << "not a log line: " << raw;
            texts.push_back(match.size() > 1 ? match[1].str() : raw);
        }
        return texts;
    }

    std::string Folder;
    std::string ProgramFile;
};
