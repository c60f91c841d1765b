// The online run (/Online+) as a process against the stand-in, with a writer on its own
// connection: the end state equals a normal run's with every confirmed write in it and no row
// twice; a failure and a cancel in a phase leave moks with its table and no trigger; a key that
// is not unique is refused before anything changes; an application login with a user in moks
// only keeps writing while the run goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "ServerProcess.h"
#include "TempFolder.h"

namespace {

using booster::test::BatchResult;
using booster::test::OdbcSession;
using booster::test::TestServer;

const std::string Table = "moks.dbo.TBLPROTOKOLLSUMMENWT";
// Ten chunks of 4000 rows.
const int Rows = 40000;

using TKey = std::pair<int, std::string>;
using TRows = std::map<TKey, std::optional<std::string>>;

TRows readRows(const TestServer& server, const std::string& from) {
    const BatchResult r = server.query("select SUMMEID, NAEHRWERTCD, WERT from " + from);
    EXPECT_TRUE(r.ok) << r.errorText();
    TRows rows;
    for (const auto& row : r.rows()) {
        const TKey key{std::stoi(row.at(0).value_or("0")), row.at(1).value_or("")};
        EXPECT_EQ(rows.count(key), 0u) << "row twice: " << key.first << " " << key.second;
        rows[key] = row.at(2);
    }
    EXPECT_EQ(rows.size(), r.rows().size()) << "a key occurs twice";
    return rows;
}

std::string scalar(const TestServer& server, const std::string& sql) {
    const BatchResult r = server.query(sql);
    return r.ok && !r.rows().empty() && r.rows().at(0).at(0) ? *r.rows().at(0).at(0) : std::string("?");
}

// What a run leaves that another run must leave too.
std::vector<std::string> endState(const TestServer& server) {
    return {scalar(server, "select base_object_name from moks.sys.synonyms where name = 'TBLPROTOKOLLSUMMENWT'"),
            scalar(server, "select count(*) from moks.sys.objects where name like 'TBLPROTOKOLLSUMMENWT_BOOSTER%'"),
            scalar(server, "select count(*) from moks.sys.triggers"),
            scalar(server, "select suser_sname(owner_sid) from sys.databases where name = 'moks_1'"),
            scalar(server, "select count(*) from moks_1.sys.indexes where object_id = "
                           "object_id('moks_1.dbo.TBLPROTOKOLLSUMMENWT_1') and name like '_dta_index%'"),
            scalar(server, "select count(*) from moks_1.sys.indexes where is_primary_key = 1")};
}

// The program (copied into Temp once) against the server with these items; its exit code.
int runProgram(const TempFolder& temp, const TestServer& server, std::vector<std::string> items,
               const std::string& program = "") {
    std::vector<std::string> arguments{"/AutoStart+", "/Destination=x", "/User=sa", "/Password=pw",
                                       "/FailureExitCode=2",
                                       "/[DATA].Server=127.0.0.1," + std::to_string(server.port())};
    arguments.insert(arguments.end(), items.begin(), items.end());
    const pid_t pid = e2e::spawn(program.empty() ? e2e::ProgramIn(temp.Path) : program, arguments,
                                 {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"});
    return pid > 0 ? e2e::waitFor(pid, std::chrono::seconds(300)).value_or(-1) : -1;
}

// The application: inserts a row, updates its value, changes its key, deletes an old row, one
// statement at a time until told to stop; every write the server confirmed goes into Model.
struct TWriter {
    TRows Model;
    std::vector<std::string> Failures;
    int Confirmed = 0;

    void Write(OdbcSession& session, const std::atomic<bool>& stop, int firstKey) {
        int victim = 3;
        for (int key = firstKey; !stop; ++key, victim += 37) {
            const std::string k = std::to_string(key);
            apply(session, "insert into " + Table + " values (" + k + ", 'W', 1.5)",
                  [&] { Model[{key, "W"}] = "1.5"; });
            apply(session, "update " + Table + " set WERT = 2.5 where SUMMEID = " + k + " and NAEHRWERTCD = 'W'",
                  [&] { if (Model.count({key, "W"})) Model[{key, "W"}] = "2.5"; });
            apply(session, "update " + Table + " set NAEHRWERTCD = 'V' where SUMMEID = " + k + " and NAEHRWERTCD = 'W'",
                  [&] {
                      if (const auto it = Model.find({key, "W"}); it != Model.end()) {
                          Model[{key, "V"}] = it->second;
                          Model.erase(it);
                      }
                  });
            apply(session, "delete from " + Table + " where SUMMEID = " + std::to_string(victim),
                  [&] {
                      for (auto it = Model.begin(); it != Model.end();)
                          it = it->first.first == victim ? Model.erase(it) : std::next(it);
                  });
        }
    }

private:
    template <class TChange> void apply(OdbcSession& session, const std::string& sql, TChange change) {
        const BatchResult r = session.run(sql);
        if (r.ok) {
            change();
            ++Confirmed;
        } else {
            Failures.push_back(r.errorText());
        }
    }
};

// Floats as the stand-in prints them: "1.5", "2.5", or NULL.
std::optional<std::string> normalised(const std::optional<std::string>& value) {
    if (!value) return value;
    return std::to_string(std::stod(*value));
}

TRows normalised(const TRows& rows) {
    TRows result;
    for (const auto& [key, value] : rows) result[key] = normalised(value);
    return result;
}

bool holds(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// An online run while the application writes through every phase (held a little before the
// trigger, in each chunk and before the switch-over): the rows after it are exactly the rows
// before it with every confirmed write applied, and the catalogue is a normal run's.
TEST(OnlineRun, EndsAsANormalRunWithEveryConfirmedWriteWhileTheApplicationWrites) {
    TempFolder normalTemp;
    TestServer normal({"--login", "sa:pw", "--moks-rows", std::to_string(Rows)});
    const TRows seeded = readRows(normal, Table);
    ASSERT_EQ(runProgram(normalTemp, normal, {}), 0);
    EXPECT_EQ(readRows(normal, Table), seeded);

    TempFolder temp;
    TestServer server({"--login", "sa:pw", "--moks-rows", std::to_string(Rows), "--slow", "CREATE TRIGGER=0.3",
                       "--slow", "WITH (HOLDLOCK)=0.05", "--slow", "TABLOCKX=0.3"});
    TWriter writer;
    writer.Model = seeded;
    std::atomic<bool> stop{false};
    OdbcSession session(server.connectionString());
    ASSERT_TRUE(session.connected());
    std::thread application([&] { writer.Write(session, stop, 1000000); });
    const int exitCode = runProgram(temp, server, {"/Online+"});
    stop = true;
    application.join();

    ASSERT_EQ(exitCode, 0) << ::testing::PrintToString(LogTexts(temp / "RiveZuruzid.err"));
    EXPECT_GT(writer.Confirmed, 20);
    EXPECT_EQ(endState(server), endState(normal));
    EXPECT_EQ(normalised(readRows(server, Table)), normalised(writer.Model));
    // A write that met the switch-over failed loudly; none failed otherwise.
    for (const std::string& failure : writer.Failures)
        EXPECT_EQ(failure, "Invalid object name '" + Table + "'.");
}

// A failure (the server's error) and a cancel (SIGTERM) in each phase: moks keeps its table with
// its rows, and neither the trigger nor a change table is left; the report names the leftover.
TEST(OnlineRun, AFailureOrACancelInEachPhaseLeavesMoksWithItsTableAndNoTrigger) {
    struct TCase {
        const char* Phase;
        const char* Statement;  // the statement that fails, or that is slowed for the cancel
        bool Cancel;
    };
    const TCase cases[] = {
        {"trigger", "CREATE TRIGGER", false},      {"chunk", "WITH (HOLDLOCK)", false},
        {"apply", "OUTPUT deleted", false},        {"switch-over", "TABLOCKX", false},
        {"chunk", "WITH (HOLDLOCK)", true},        {"switch-over", "TABLOCKX", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Phase) + (c.Cancel ? " cancelled" : " failed"));
        TempFolder temp;
        std::vector<std::string> options{"--login", "sa:pw", "--moks-rows", "20000"};
        if (c.Cancel) {
            options.insert(options.end(), {"--slow", std::string(c.Statement) + "=30"});
        } else {
            options.insert(options.end(), {"--fail", std::string(c.Statement) + "=50000:phase failed"});
        }
        TestServer server(options);
        const TRows before = readRows(server, Table);
        const std::string program = e2e::ProgramIn(temp.Path);
        int exitCode = -1;
        if (c.Cancel) {
            const pid_t pid = e2e::spawn(
                program,
                {"/AutoStart+", "/Destination=x", "/User=sa", "/Password=pw", "/FailureExitCode=2", "/Online+",
                 "/[DATA].Server=127.0.0.1," + std::to_string(server.port())},
                {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"});
            ASSERT_GT(pid, 0);
            // In the phase once the trigger exists (and, for the switch-over, once the keys are
            // applied): a moment later the slowed statement waits.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < deadline &&
                   scalar(server, "select count(*) from moks.sys.triggers") != "1")
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(c.Statement == std::string("TABLOCKX") ? 2500 : 500));
            ASSERT_EQ(::kill(pid, SIGTERM), 0);
            exitCode = e2e::waitFor(pid, std::chrono::seconds(60)).value_or(-1);
        } else {
            exitCode = runProgram(temp, server, {"/Online+"}, program);
        }
        EXPECT_EQ(exitCode, 2);
        EXPECT_EQ(scalar(server, "select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'"), "U");
        EXPECT_EQ(scalar(server, "select count(*) from moks.sys.triggers"), "0");
        EXPECT_EQ(scalar(server, "select count(*) from moks.sys.objects where name like 'TBLPROTOKOLLSUMMENWT_BOOSTER%'"),
                  "0");
        EXPECT_EQ(readRows(server, Table), before);
        const auto errors = LogTexts(temp / "RiveZuruzid.err");
        EXPECT_TRUE(holds(errors, c.Cancel ? "Abbruch durch den Benutzer" : "phase failed")) << ::testing::PrintToString(errors);
        EXPECT_TRUE(holds(errors, "/Repair+ prüft und entfernt sie")) << ::testing::PrintToString(errors);
        EXPECT_TRUE(holds(LogTexts(temp / "RiveZuruzid.rep"), "Trigger und Änderungstabellen des Online-Laufs aus moks entfernt"));
        // The leftover is one /Repair+ removes, and the run can be repeated.
        const e2e::Finished repair = e2e::runToEnd(
            program,
            {"/Repair+", "/User=sa", "/Password=pw", "/[DATA].Server=127.0.0.1," + std::to_string(server.port())},
            {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"});
        EXPECT_EQ(repair.ExitCode, 0) << repair.Output;
    }
}

// A killed online run leaves its trigger and change tables: /Repair+ removes them first, then
// moks_1, and the run can be repeated.
TEST(OnlineRun, RepairRemovesWhatAKilledOnlineRunLeft) {
    TempFolder temp;
    TestServer server({"--login", "sa:pw", "--moks-rows", "20000", "--slow", "WITH (HOLDLOCK)=30"});
    const std::string program = e2e::ProgramIn(temp.Path);
    const std::vector<std::string> login{"/User=sa", "/Password=pw",
                                         "/[DATA].Server=127.0.0.1," + std::to_string(server.port())};
    std::vector<std::string> run{"/AutoStart+", "/Destination=x", "/Online+"};
    run.insert(run.end(), login.begin(), login.end());
    const std::vector<std::string> environment{"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"};
    const pid_t pid = e2e::spawn(program, run, environment);
    ASSERT_GT(pid, 0);
    // Killed while its first chunk waits: the trigger exists.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline && scalar(server, "select count(*) from moks.sys.triggers") != "1")
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    e2e::waitFor(pid, std::chrono::seconds(20));
    ASSERT_EQ(scalar(server, "select count(*) from moks.sys.triggers"), "1");

    std::vector<std::string> repair{"/Repair+"};
    repair.insert(repair.end(), login.begin(), login.end());
    const e2e::Finished repaired = e2e::runToEnd(program, repair, environment);
    EXPECT_EQ(repaired.ExitCode, 0) << repaired.Output;
    EXPECT_NE(repaired.Output.find("Entfernt: der Trigger TBLPROTOKOLLSUMMENWT_BOOSTER_TR"), std::string::npos)
        << repaired.Output;
    EXPECT_EQ(scalar(server, "select count(*) from moks.sys.triggers"), "0");
    EXPECT_EQ(scalar(server, "select count(*) from moks.sys.objects where name like 'TBLPROTOKOLLSUMMENWT_BOOSTER%'"), "0");
    EXPECT_EQ(scalar(server, "select count(*) from sys.databases where name = 'moks_1'"), "0");
}

// A key that holds a pair twice: refused before moks_1 or anything in moks is made.
TEST(OnlineRun, ATableWithoutAUniqueKeyIsRefusedBeforeAnythingChanges) {
    TempFolder temp;
    TestServer server({"--login", "sa:pw", "--moks-rows", "2000", "--moks-shape", "duplicates"});
    EXPECT_EQ(runProgram(temp, server, {"/Online+"}), 2);
    EXPECT_EQ(scalar(server, "select count(*) from sys.databases where name = 'moks_1'"), "0");
    EXPECT_EQ(scalar(server, "select count(*) from moks.sys.objects where name like 'TBLPROTOKOLLSUMMENWT_BOOSTER%'"), "0");
    const auto errors = LogTexts(temp / "RiveZuruzid.err");
    EXPECT_TRUE(holds(errors, "Das Paar (SUMMEID, NAEHRWERTCD) = (1, 'ENERC') kommt 2-mal vor")) << ::testing::PrintToString(errors);
    EXPECT_FALSE(holds(errors, "/Repair+"));
}

// The application's login has a user in moks only: the trigger writes into the change table
// through the ownership chain, so every write of the application goes through until the
// switch-over; after it the login meets moks_1 (916), as after a normal run.
TEST(OnlineRun, AnApplicationLoginWithAUserInMoksOnlyKeepsWriting) {
    TempFolder temp;
    TestServer server({"--login", "sa:pw", "--login", "appuser:apppw:public", "--moks-extra", "app-user",
                       "--moks-rows", "20000", "--slow", "WITH (HOLDLOCK)=0.05"});
    OdbcSession session(server.connectionString("appuser", "apppw"));
    ASSERT_TRUE(session.connected());
    TWriter writer;
    std::atomic<bool> stop{false};
    std::thread application([&] { writer.Write(session, stop, 1000000); });
    const int exitCode = runProgram(temp, server, {"/Online+"});
    stop = true;
    application.join();
    EXPECT_EQ(exitCode, 0) << ::testing::PrintToString(LogTexts(temp / "RiveZuruzid.err"));
    EXPECT_GT(writer.Confirmed, 20);
    for (const std::string& failure : writer.Failures)
        EXPECT_TRUE(failure.find("moks_1") != std::string::npos || failure.find("Invalid object name") != std::string::npos)
            << failure;
    // Every confirmed write is in the copy (read by sa).
    const TRows after = readRows(server, Table);
    for (const auto& [key, value] : writer.Model) {
        if (key.first < 1000000) continue;
        EXPECT_EQ(after.count(key), 1u) << key.first << " " << key.second;
    }
}

}  // namespace
