// The job cycle: report and error files, start and finish lines, the unattended checks and
// the server setting.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "job/uRiveZuruzid.h"

namespace {

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string NoDestination =
    "Ziel (Destination) muss angegeben sein, wenn AutoStart erwünscht ist!";
const std::string NoServer =
    "Servername muss in Abschnitt Data angegeben sein, wenn AutoStart erwünscht ist!";

struct CycleCase {
    const char* Name;
    std::vector<std::string> Items;  // "%T%" stands for the test's folder
    const char* ReportFile;          // below the test's folder
    const char* ErrorFile;
    std::optional<int> ExitCode;     // set when the process ends at once
    std::vector<std::string> Report;
    std::vector<std::string> Error;
    const char* Server;
};

void PrintTo(const CycleCase& c, std::ostream* out) { *out << c.Name; }

class JobCycleTest : public AppTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(JobCycleTest, WritesItsLinesAndEndsAsTheSettingsSay) {
    const CycleCase& c = GetParam();
    std::vector<std::string> items;
    for (std::string item : c.Items) {
        if (const auto at = item.find("%T%"); at != std::string::npos)
            item.replace(at, 3, Folder);
        items.push_back(item);
    }
    CommandLine(items);
    InstallWindowFactory(nullptr);

    const std::string report = Folder + "/" + c.ReportFile;
    const std::string error = Folder + "/" + c.ErrorFile;
    std::optional<int> exitCode;
    std::vector<std::string> reportLines;
    std::vector<std::string> errorLines;
    std::string server;
    {
        auto job = std::make_unique<TRiveZuruzid>();
        try {
            job->Run();
        } catch (const TEndCalled& end) {
            // The job's destructor must not run after an end at once: read the files now.
            exitCode = end.Code;
            reportLines = LogTexts(report);
            errorLines = LogTexts(error);
        }
        server = job->Server;
        EXPECT_EQ(job->ReportFileName, report);
        EXPECT_EQ(job->ErrorFileName, error);
    }
    if (!exitCode) {
        reportLines = LogTexts(report);
        errorLines = LogTexts(error);
    }
    EXPECT_EQ(exitCode, c.ExitCode);
    EXPECT_EQ(reportLines, c.Report);
    EXPECT_EQ(errorLines, c.Error);
    if (!c.ExitCode) {
        EXPECT_EQ(server, c.Server);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JobCycleTest,
    ::testing::Values(
        CycleCase{"NoReportFileGivesFilesBesideTheProgram", {}, "RiveZuruzid.rep",
                  "RiveZuruzid.err", std::nullopt, {Start, Finish}, {}, ""},
        CycleCase{"BlankReportFileCountsAsNotGiven", {"/ReportFile= \t "}, "RiveZuruzid.rep",
                  "RiveZuruzid.err", std::nullopt, {Start, Finish}, {}, ""},
        CycleCase{"GivenReportFileNamesTheErrorFile", {"/ReportFile=%T%/booster.log"},
                  "booster.log", "booster.err", std::nullopt, {Start, Finish}, {}, ""},
        CycleCase{"ReportFileWithoutExtension", {"/ReportFile=%T%/run"}, "run", "run.err",
                  std::nullopt, {Start, Finish}, {}, ""},
        CycleCase{"UnattendedWithoutDestination", {"/AutoStart+", "/[DATA].Server=srv"},
                  "RiveZuruzid.rep", "RiveZuruzid.err", 1, {Start, NoDestination, Finish},
                  {NoDestination}, ""},
        CycleCase{"UnattendedWithoutServer", {"/AutoStart+", "/Destination=x"},
                  "RiveZuruzid.rep", "RiveZuruzid.err", 1, {Start, NoServer, Finish},
                  {NoServer}, ""},
        CycleCase{"UnattendedWithNeitherStopsAtDestination", {"/AutoStart+"},
                  "RiveZuruzid.rep", "RiveZuruzid.err", 1, {Start, NoDestination, Finish},
                  {NoDestination}, ""},
        CycleCase{"BareAutoStartStaysInteractive", {"/AutoStart"}, "RiveZuruzid.rep",
                  "RiveZuruzid.err", std::nullopt, {Start, Finish}, {}, ""},
        CycleCase{"ServerKeptAsGiven", {"/[DATA].Server=SQLHOST"}, "RiveZuruzid.rep",
                  "RiveZuruzid.err", std::nullopt, {Start, Finish}, {}, "SQLHOST"},
        CycleCase{"ServerLosesDataSourceKey", {"/[DATA].Server=Data Source=SQLHOST"},
                  "RiveZuruzid.rep", "RiveZuruzid.err", std::nullopt, {Start, Finish}, {},
                  "SQLHOST"},
        CycleCase{"ServerCutAtTheFirstEquals", {"/[DATA].Server=a=b=c"}, "RiveZuruzid.rep",
                  "RiveZuruzid.err", std::nullopt, {Start, Finish}, {}, "b=c"}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return info.param.Name; });

}  // namespace
