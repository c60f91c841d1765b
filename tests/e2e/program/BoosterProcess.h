// A fixture for end-to-end tests of the program's modes: the program under its Windows name in
// a temporary folder, the stand-in beside it, and the database read back as the administrator.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace e2e {

inline const std::string AdminPassword = "qorvy!742906#";

struct Outcome {
    int ExitCode = -1;
    std::string Output;  // standard output
    std::string Errors;  // standard error
};

class BoosterProcess : public ::testing::Test {
protected:
    void SetUp() override { Program = ProgramIn(Folder); }
    void TearDown() override { Server.reset(); }

    void StartStandIn(const std::vector<std::string>& more = {}, int rows = 200) {
        std::vector<std::string> options{"--login", "sa:" + AdminPassword, "--moks-rows",
                                         std::to_string(rows)};
        options.insert(options.end(), more.begin(), more.end());
        Server = std::make_unique<StandIn>(Folder + "/data", options);
        ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    }

    std::string ServerItem() const { return "/[DATA].Server=" + Server->Server(); }

    // Runs the program without a display; standard output and error are collected.
    Outcome Run(const std::vector<std::string>& items) {
        const std::string errFile = Folder + "/stderr.txt";
        const Finished finished = runToEnd(Program, items,
                                           {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY",
                                            "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"},
                                           errFile);
        return {finished.ExitCode, finished.Output, FileText(errFile)};
    }

    // The unattended run against the stand-in, with further items.
    Outcome RunUnattended(std::vector<std::string> more = {}) {
        std::vector<std::string> items{"/AutoStart+", "/Destination=x", ServerItem()};
        items.insert(items.end(), more.begin(), more.end());
        return Run(items);
    }

    static std::string FileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    std::vector<std::string> Report() const { return LogTexts(Folder + "/RiveZuruzid.rep"); }
    std::vector<std::string> Errors() const { return LogTexts(Folder + "/RiveZuruzid.err"); }
    void ForgetFiles() const {
        std::filesystem::remove(Folder + "/RiveZuruzid.rep");
        std::filesystem::remove(Folder + "/RiveZuruzid.err");
    }

    // Rows of a query as the administrator; cells joined by "|".
    std::vector<std::string> Query(const std::string& sql) const {
        auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
        auto connection = driver->Connect("Data Source=" + Server->Server() +
                                              ";Initial Catalog=master;User ID=sa;Password=" +
                                              QuoteOleDbValue(AdminPassword),
                                          30);
        std::vector<std::string> rows;
        for (const auto& row : connection->Query(sql, 0).Rows) {
            std::string text;
            for (size_t i = 0; i < row.size(); ++i) text += (i ? "|" : "") + row[i].value_or("NULL");
            rows.push_back(text);
        }
        return rows;
    }
    void Execute(const std::string& sql) const {
        auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
        auto connection = driver->Connect("Data Source=" + Server->Server() +
                                              ";Initial Catalog=master;User ID=sa;Password=" +
                                              QuoteOleDbValue(AdminPassword),
                                          30);
        connection->Execute(sql, 0);
    }
    // What "is the table restructured": the kind of moks.dbo.TBLPROTOKOLLSUMMENWT.
    std::vector<std::string> TableKind() const {
        return Query("select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'");
    }
    bool Moks1Exists() const {
        return Query("select count(*) from sys.databases where name = 'moks_1'") ==
               std::vector<std::string>{"1"};
    }
    void WriteFile(const std::string& name, const std::string& text) const {
        std::ofstream(Folder + "/" + name, std::ios::binary) << text;
    }

    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string Program;
    std::unique_ptr<StandIn> Server;
};

inline bool Holds(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace e2e
