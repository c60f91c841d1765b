// The application keeps writing while a run (or an undo) goes on: a second connection inserts
// one row at a time into the table the program moves, and no insert the server confirmed may be
// missing after it.
#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LogFileTexts.h"
#include "ProcessSupport.h"
#include "ServerProcess.h"
#include "TempFolder.h"

namespace {

namespace fs = std::filesystem;
using booster::test::BatchResult;
using booster::test::OdbcSession;
using booster::test::TestServer;

const std::string Table = "moks.dbo.TBLPROTOKOLLSUMMENWT";
// Enough rows that the copy and the two index builds take a good part of a second, so that the
// writer meets the run's lock.
const int Rows = 200000;

struct Writes {
    std::vector<int> confirmed;          // keys of the inserts the server confirmed
    std::vector<std::string> failures;   // "number: text" of every insert that failed
    int duringRun = 0;                   // inserts sent while the program ran
    double longestSeconds = 0;           // the longest an insert took: the application held
};

// One row at a time, as the application does, until the program has ended and a few more after.
Writes writeWhile(OdbcSession& Writer, const std::atomic<bool>& Ended) {
    Writes writes;
    int after = 0;
    for (int key = 1000000; after < 5; ++key) {
        const bool running = !Ended;
        const auto sent = std::chrono::steady_clock::now();
        const BatchResult r = Writer.run("insert into " + Table + " values (" + std::to_string(key) + ", 'W', 1.5)");
        writes.longestSeconds = std::max(
            writes.longestSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count());
        if (running) ++writes.duringRun;
        if (!running) ++after;
        if (r.ok) {
            writes.confirmed.push_back(key);
        } else {
            long number = 0;
            for (const auto& d : r.diagnostics)
                if (d.sqlState.rfind("01", 0) != 0 && number == 0) number = d.nativeError;
            writes.failures.push_back(std::to_string(number) + ": " + r.errorText());
        }
    }
    return writes;
}

// The keys of the writer's rows in the table, in order.
std::vector<int> writtenKeys(TestServer& Server) {
    const BatchResult found = Server.query("select SUMMEID from " + Table + " where NAEHRWERTCD = 'W' order by SUMMEID");
    EXPECT_TRUE(found.ok) << found.errorText();
    std::vector<int> present;
    for (const auto& row : found.rows()) present.push_back(std::stoi(row.at(0).value_or("0")));
    return present;
}

TEST(ConcurrentWriter, EveryConfirmedInsertIsReadableThroughTheSynonymAfterTheRun) {
    TempFolder temp;
    const std::string program = e2e::ProgramIn(temp.Path);

    TestServer server({"--login", "sa:pw", "--moks-rows", std::to_string(Rows)});
    OdbcSession writer(server.connectionString());
    ASSERT_TRUE(writer.connected());

    std::atomic<bool> runEnded{false};
    int exitCode = -1;
    std::thread run([&] {
        const pid_t pid = e2e::spawn(program,
                                     {"/AutoStart+", "/Destination=x", "/User=sa", "/Password=pw",
                                      "/[DATA].Server=127.0.0.1," + std::to_string(server.port())},
                                     {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"});
        if (pid > 0) exitCode = e2e::waitFor(pid, std::chrono::seconds(300)).value_or(-1);
        runEnded = true;
    });

    const Writes writes = writeWhile(writer, runEnded);
    run.join();

    ASSERT_EQ(exitCode, 0);
    EXPECT_EQ(LogTexts(temp / "RiveZuruzid.rep"),
              (std::vector<std::string>{"Rivezuruzid v1.0 gestartet", "Rivezuruzid v1.0 beendet"}));
    EXPECT_GT(writes.duringRun, 0) << "the writer did not write while the run went on";

    // The table is the synonym now, and every confirmed insert is in it, once.
    EXPECT_EQ(server.query("select count(*) from moks.sys.synonyms where name = 'TBLPROTOKOLLSUMMENWT'").rows().at(0).at(0), "1");
    EXPECT_EQ(writtenKeys(server), writes.confirmed) << "confirmed inserts missing after the run";
    EXPECT_EQ(server.query("select count(*) from " + Table).rows().at(0).at(0),
              std::to_string(Rows + static_cast<int>(writes.confirmed.size())));

    // A write that met the switch-over failed loudly, with the server's error.
    for (const std::string& failure : writes.failures)
        EXPECT_EQ(failure, "208: Invalid object name '" + Table + "'.");
    std::cout << "writer: " << writes.duringRun << " inserts during the run, " << writes.confirmed.size()
              << " confirmed in all, " << writes.failures.size() << " failed; the longest insert took "
              << writes.longestSeconds << " s\n";
}

// The same writer while /Undo+ turns the synonym back into a table: every insert the server
// confirmed, through the synonym before or into the table after, is in the restored table.
TEST(ConcurrentWriter, EveryConfirmedInsertIsInTheTableAfterTheUndo) {
    TempFolder temp;
    const std::string program = e2e::ProgramIn(temp.Path);
    TestServer server({"--login", "sa:pw", "--moks-rows", std::to_string(Rows)});
    const std::vector<std::string> login{"/User=sa", "/Password=pw",
                                         "/[DATA].Server=127.0.0.1," + std::to_string(server.port())};
    const std::vector<std::string> environment{"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY",
                                               "WAYLAND_DISPLAY"};
    std::vector<std::string> items{"/AutoStart+", "/Destination=x"};
    items.insert(items.end(), login.begin(), login.end());
    ASSERT_EQ(e2e::waitFor(e2e::spawn(program, items, environment), std::chrono::seconds(300)), 0) << "the run";
    OdbcSession writer(server.connectionString());
    ASSERT_TRUE(writer.connected());

    std::atomic<bool> undoEnded{false};
    int exitCode = -1;
    std::thread undo([&] {
        std::vector<std::string> undoItems{"/Undo+"};
        undoItems.insert(undoItems.end(), login.begin(), login.end());
        const pid_t pid = e2e::spawn(program, undoItems, environment);
        if (pid > 0) exitCode = e2e::waitFor(pid, std::chrono::seconds(300)).value_or(-1);
        undoEnded = true;
    });
    const Writes writes = writeWhile(writer, undoEnded);
    undo.join();

    ASSERT_EQ(exitCode, 0);
    EXPECT_GT(writes.duringRun, 0) << "the writer did not write while the undo went on";
    EXPECT_EQ(server.query("select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'").rows().at(0).at(0),
              "U");
    EXPECT_EQ(writtenKeys(server), writes.confirmed) << "confirmed inserts missing after the undo";
    EXPECT_EQ(server.query("select count(*) from " + Table).rows().at(0).at(0),
              std::to_string(Rows + static_cast<int>(writes.confirmed.size())));
    // A write that waited for moks_1's table while the undo dropped it failed loudly.
    for (const std::string& failure : writes.failures) EXPECT_EQ(failure.rfind("208: ", 0), 0u) << failure;
    std::cout << "writer: " << writes.duringRun << " inserts during the undo, " << writes.confirmed.size()
              << " confirmed in all, " << writes.failures.size() << " failed"
              << (writes.failures.empty() ? std::string() : " (" + writes.failures.front() + ")")
              << "; the longest insert took " << writes.longestSeconds << " s\n";
}

// A reader under NOLOCK keeps the table's schema stable for as long as its statement runs, and
// the switch-over's DROP TABLE waits for it. That wait is bounded: SwitchLockTimeout later the
// run fails with the server's 1222, the copy is rolled back and moks keeps its table; the text
// says which lock it waited for.
TEST(ConcurrentReader, ALongNolockReaderEndsTheSwitchOverAfterSwitchLockTimeout) {
    TempFolder temp;
    const std::string program = e2e::ProgramIn(temp.Path);
    // The reader's statement holds its schema-stability lock for 20 s once it has it.
    TestServer server({"--login", "sa:pw", "--moks-rows", "2000", "--slow", "with (nolock)=20"});
    std::thread reader([&] {
        OdbcSession session(server.connectionString());
        session.run("select count(*) from " + Table + " with (nolock)");
    });
    // The reader has its lock before the run begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = e2e::spawn(program,
                                 {"/AutoStart+", "/Destination=x", "/User=sa", "/Password=pw", "/FailureExitCode=2",
                                  "/[DATA].SwitchLockTimeout=2",
                                  "/[DATA].Server=127.0.0.1," + std::to_string(server.port())},
                                 {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_GT(pid, 0);
    const int exitCode = e2e::waitFor(pid, std::chrono::seconds(60)).value_or(-1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();

    EXPECT_EQ(exitCode, 2);
    EXPECT_LT(took, 15.0) << "the switch-over waited for the reader instead of SwitchLockTimeout";
    const auto errors = LogTexts(temp / "RiveZuruzid.err");
    const auto holds = [&](const std::string& part) {
        return std::any_of(errors.begin(), errors.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(holds("Lock request time out period exceeded.")) << ::testing::PrintToString(errors);
    EXPECT_TRUE(holds("Die Umschaltung wartete 2 s (SwitchLockTimeout) vergeblich auf die Schemaänderungssperre (Sch-M)"))
        << ::testing::PrintToString(errors);
    EXPECT_EQ(server.query("select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'").rows().at(0).at(0),
              "U");
    EXPECT_EQ(server.query("select count(*) from " + Table).rows().at(0).at(0), "2000");
}

// systemd's stop (SIGTERM) and Ctrl+C (SIGINT) end a run as "Abbrechen" does: the copy is
// rolled back, both files say so with the repair hint, and the exit code is FailureExitCode.
TEST(StopRequest, EndsTheRunAsItsCancelDoes) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        TempFolder temp;
        const std::string program = e2e::ProgramIn(temp.Path);
        TestServer server({"--login", "sa:pw", "--moks-rows", "2000", "--slow", "insert into tblprotokollsummenwt_1=30"});
        const pid_t pid = e2e::spawn(program,
                                     {"/AutoStart+", "/Destination=x", "/User=sa", "/Password=pw", "/FailureExitCode=2",
                                      "/[DATA].Server=127.0.0.1," + std::to_string(server.port())},
                                     {"KUMB_REGISTRY=" + (temp / "registry.reg"), "DISPLAY", "WAYLAND_DISPLAY"},
                                     nullptr, (temp / "stderr.txt"));
        ASSERT_GT(pid, 0);
        // The run is in its copy once moks_1 holds the new table.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        const auto inCopy = [&] {
            const BatchResult tables = server.query("select count(*) from moks_1.sys.tables");
            return tables.ok && !tables.rows().empty() && tables.rows().at(0).at(0) == "1";
        };
        while (std::chrono::steady_clock::now() < deadline && !inCopy())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(inCopy()) << "the run never reached its copy";
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ASSERT_EQ(::kill(pid, signal), 0);
        EXPECT_EQ(e2e::waitFor(pid, std::chrono::seconds(20)).value_or(-1), 2);

        for (const std::string file : {"RiveZuruzid.rep", "RiveZuruzid.err"}) {
            const auto lines = LogTexts(temp / file);
            const auto holds = [&](const std::string& part) {
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const std::string& line) { return line.find(part) != std::string::npos; });
            };
            EXPECT_TRUE(holds("Abbruch durch den Benutzer")) << file << ::testing::PrintToString(lines);
            EXPECT_TRUE(holds("/Repair+ prüft und entfernt sie")) << file;
        }
        EXPECT_EQ(server.query("select type from moks.sys.objects where name = 'TBLPROTOKOLLSUMMENWT'").rows().at(0).at(0),
                  "U");
        EXPECT_EQ(server.query("select count(*) from " + Table).rows().at(0).at(0), "2000");
    }
}

}  // namespace
