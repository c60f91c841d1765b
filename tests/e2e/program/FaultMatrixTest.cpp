// The fault matrix: every batch of a run fails once with a run-time error (--fail) and once
// with the connection lost (--drop). Each time the run reports the failure in both files,
// ends with exit code 0 in bounded time, and moks.dbo.TBLPROTOKOLLSUMMENWT still reads all
// its rows. And the stand-in killed while the copy runs: the program reports and ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "TempFolder.h"
#include "data/ConnectionString.h"
#include "data/DataDriver.h"
#include "data/OdbcDriver.h"

namespace {

namespace fs = std::filesystem;

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string Password = "matrix-7261!";
const std::string Injected = "injected fault of the matrix";
const std::chrono::seconds RunBound(120);

enum class Fault { Fail, Drop };

struct MatrixCase {
    const char* batch; // what the batch does
    const char* text;  // a text that only this batch holds
    Fault fault;
};

void PrintTo(const MatrixCase& row, std::ostream* out) {
    *out << row.batch << (row.fault == Fault::Fail ? " fails" : " drops");
}

class FaultMatrix : public ::testing::TestWithParam<MatrixCase> {
protected:
    void SetUp() override {
        Program = e2e::ProgramIn(Folder);
    }
    void TearDown() override { Server.reset(); }

    void StartStandIn(long rows, const std::vector<std::string>& faults) {
        std::vector<std::string> options{"--login", "sa:" + Password, "--moks-rows",
                                         std::to_string(rows), "--moks-file",
                                         "/var/opt/mssql/data/moks.mdf"};
        options.insert(options.end(), faults.begin(), faults.end());
        Server = std::make_unique<e2e::StandIn>(Folder + "/data", options);
        ASSERT_TRUE(Server->Ready()) << "the stand-in did not start";
    }

    pid_t StartRun() const {
        return e2e::spawn(Program,
                          {"/AutoStart+", "/Destination=x", "/[DATA].Server=" + Server->Server(),
                           "/AdminPassword=" + Password},
                          {"KUMB_REGISTRY=" + Folder + "/registry.reg", "DISPLAY",
                           "WAYLAND_DISPLAY"});
    }

    std::vector<std::string> Query(const std::string& sql) const {
        auto driver = CreateOdbcDriver({DefaultOdbcDriver(), ""});
        auto connection = driver->Connect("Data Source=" + Server->Server() +
                                              ";Initial Catalog=master;User ID=sa;Password=" +
                                              QuoteOleDbValue(Password),
                                          30);
        std::vector<std::string> rows;
        for (const auto& row : connection->Query(sql, 0).Rows) {
            std::string text;
            for (std::size_t i = 0; i < row.size(); ++i)
                text += (i ? "|" : "") + row[i].value_or("NULL");
            rows.push_back(text);
        }
        return rows;
    }

    // The report starts and finishes; every error line is in the report, in order.
    void ExpectFailureReported() const {
        const auto report = LogTexts(Folder + "/RiveZuruzid.rep");
        const auto errors = LogTexts(Folder + "/RiveZuruzid.err");
        ASSERT_GE(report.size(), 3u) << ::testing::PrintToString(report);
        EXPECT_EQ(report.front(), Start);
        EXPECT_EQ(report.back(), Finish);
        ASSERT_FALSE(errors.empty()) << "the failure is in the error file";
        auto from = report.begin();
        for (const std::string& line : errors) {
            from = std::find(from, report.end(), line);
            ASSERT_NE(from, report.end()) << "error line missing from the report: " << line;
        }
    }

    TempFolder Temp;
    const std::string Folder = Temp.Path.string();
    std::string Program;
    std::unique_ptr<e2e::StandIn> Server;
};

const char* const AllRows =
    "select SUMMEID, NAEHRWERTCD, WERT from moks.dbo.TBLPROTOKOLLSUMMENWT "
    "order by SUMMEID, NAEHRWERTCD";

TEST_P(FaultMatrix, ReportedInBothFilesAndTheTableKeepsAllItsRows) {
    const MatrixCase row = GetParam();
    const std::vector<std::string> fault =
        row.fault == Fault::Fail
            ? std::vector<std::string>{"--fail", std::string(row.text) + "=50000:" + Injected}
            : std::vector<std::string>{"--drop", row.text};
    StartStandIn(200, fault);
    const std::vector<std::string> before = Query(AllRows);
    ASSERT_EQ(before.size(), 200u);

    const pid_t run = StartRun();
    ASSERT_GT(run, 0);
    const auto code = e2e::waitFor(run, RunBound);
    ASSERT_TRUE(code.has_value()) << "the run did not end within " << RunBound.count() << " s";
    EXPECT_EQ(*code, 0);
    ExpectFailureReported();
    if (row.fault == Fault::Fail) {
        const auto errors = LogTexts(Folder + "/RiveZuruzid.err");
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
            return line.find(Injected) != std::string::npos;
        })) << "the server's text is reported: " << ::testing::PrintToString(errors);
    }
    EXPECT_EQ(Query(AllRows), before) << "moks.dbo.TBLPROTOKOLLSUMMENWT reads all its rows";
}

// Each batch of a run, in order, by a text that only it holds.
const MatrixCase Batches[] = {
    {"proof of the login", "use master", Fault::Fail},
    {"proof of the login", "use master", Fault::Drop},
    {"folder of moks", "from sysfiles", Fault::Fail},
    {"folder of moks", "from sysfiles", Fault::Drop},
    {"create moks_1", "CREATE DATABASE moks_1", Fault::Fail},
    {"create moks_1", "CREATE DATABASE moks_1", Fault::Drop},
    {"options of moks_1", "SET AUTO_SHRINK OFF", Fault::Fail},
    {"options of moks_1", "SET AUTO_SHRINK OFF", Fault::Drop},
    {"owner and user", "sp_changedbowner", Fault::Fail},
    {"owner and user", "sp_changedbowner", Fault::Drop},
    {"create the copy", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1]", Fault::Fail},
    {"create the copy", "CREATE TABLE [dbo].[TBLPROTOKOLLSUMMENWT_1]", Fault::Drop},
    {"copy the rows", "insert into tblprotokollsummenwt_1", Fault::Fail},
    {"copy the rows", "insert into tblprotokollsummenwt_1", Fault::Drop},
    {"first index", "CREATE NONCLUSTERED INDEX", Fault::Fail},
    {"first index", "CREATE NONCLUSTERED INDEX", Fault::Drop},
    {"second index", "CREATE CLUSTERED INDEX", Fault::Fail},
    {"second index", "CREATE CLUSTERED INDEX", Fault::Drop},
    {"drop and synonym", "DROP TABLE TBLPROTOKOLLSUMMENWT", Fault::Fail},
    {"drop and synonym", "CREATE SYNONYM", Fault::Fail},
    {"drop and synonym", "CREATE SYNONYM", Fault::Drop},
};

INSTANTIATE_TEST_SUITE_P(Batches, FaultMatrix, ::testing::ValuesIn(Batches),
                         [](const auto& info) {
                             std::string name = std::to_string(info.index) + "_";
                             for (const char* c = info.param.batch; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             name += info.param.fault == Fault::Fail ? "_fails" : "_drops";
                             return name;
                         });

// The stand-in dies (SIGKILL) while the rows are copied: the run reports it and ends.
TEST_F(FaultMatrix, StandInKilledDuringTheCopy) {
    StartStandIn(300000, {});
    const pid_t run = StartRun();
    ASSERT_GT(run, 0);

    // The copy has begun once moks_1 grows beyond its empty size.
    const fs::path copy = fs::path(Folder) / "data" / "moks_1.sqlite";
    const auto deadline = std::chrono::steady_clock::now() + RunBound;
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline &&
           !(fs::exists(copy, error) && fs::file_size(copy, error) > 1024 * 1024))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(fs::exists(copy, error)) << "the copy never began";
    ::kill(Server->Pid, SIGKILL);
    int status = 0;
    ::waitpid(Server->Pid, &status, 0);
    Server->Pid = -1;

    const auto code = e2e::waitFor(run, RunBound);
    ASSERT_TRUE(code.has_value()) << "the run did not end within " << RunBound.count() << " s";
    EXPECT_EQ(*code, 0);
    ExpectFailureReported();
}

} // namespace
