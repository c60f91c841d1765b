// Progress within the copy through a whole run: a scripted copy that lasts until its progress has
// been read a few times on the second connection. The bar moves and the pane's line renews itself
// in the window; unattended, the line goes to standard error only when it is a terminal; the held
// line ends a run that went through; nothing of it reaches the report or error file.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "RecordingWindow.h"
#include "ScriptedDriver.h"
#include "job/CatalogueCounter.h"
#include "job/CopyProgress.h"
#include "job/uRiveZuruzid.h"

namespace {

const std::string Start = "Rivezuruzid v1.0 gestartet";
const std::string Finish = "Rivezuruzid v1.0 beendet";
const std::string CopyText = "insert into tblprotokollsummenwt_1";

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// Around the scripted driver, one call at a time (as a server's engine would take them): the copy
// does not begin until Ready says so, that is until its progress has been shown.
class TGateDriver : public IDataDriver {
public:
    TGateDriver(std::shared_ptr<TScriptedDriver> inner, std::function<bool()> ready)
        : Inner(std::move(inner)), Ready(std::move(ready)) {}

    std::unique_ptr<IDriverConnection> Connect(const std::string& connectionString, int timeout) override {
        std::lock_guard<std::mutex> lock(Engine);
        return std::make_unique<TConnection>(*this, Inner->Connect(connectionString, timeout));
    }
    std::string ProviderName() const override { return Inner->ProviderName(); }

    // How often the copy's rows were counted.
    std::atomic<int> Counted{0};
    // Called on the run's thread once the copy may begin, before it is sent on.
    std::function<void()> OnReady;

private:
    class TConnection : public IDriverConnection {
    public:
        TConnection(TGateDriver& driver, std::unique_ptr<IDriverConnection> inner)
            : Driver(driver), Inner(std::move(inner)) {}
        ~TConnection() override {
            std::lock_guard<std::mutex> lock(Driver.Engine);
            Inner.reset();
        }
        void Execute(const std::string& sql, int timeout) override {
            Run(sql, [&] { Inner->Execute(sql, timeout); return TResultSet(); });
        }
        TResultSet Query(const std::string& sql, int timeout) override {
            return Run(sql, [&] { return Inner->Query(sql, timeout); });
        }
        void Cancel() override { Locked([&] { Inner->Cancel(); }); }
        bool InTransaction() const override {
            std::lock_guard<std::mutex> lock(Driver.Engine);
            return Inner->InTransaction();
        }
        void BeginTransaction() override { Locked([&] { Inner->BeginTransaction(); }); }
        void CommitTransaction() override { Locked([&] { Inner->CommitTransaction(); }); }
        void RollbackTransaction() override { Locked([&] { Inner->RollbackTransaction(); }); }

    private:
        template <class TCall> void Locked(TCall call) {
            std::lock_guard<std::mutex> lock(Driver.Engine);
            call();
        }
        template <class TStatement> TResultSet Run(const std::string& sql, TStatement statement) {
            if (sql.find(CopyText) != std::string::npos && Driver.Ready) {
                // Bounded, so that progress that never shows fails the test instead of hanging it.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (!Driver.Ready() && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (Driver.OnReady) Driver.OnReady();
            }
            std::lock_guard<std::mutex> lock(Driver.Engine);
            if (sql == CopiedRowsQuery) ++Driver.Counted;
            return statement();
        }
        TGateDriver& Driver;
        std::unique_ptr<IDriverConnection> Inner;
    };

    std::shared_ptr<TScriptedDriver> Inner;
    std::function<bool()> Ready;
    mutable std::mutex Engine;
};

// Counts the progress lines it is given, from whichever thread gives them.
class TProgressWindow : public TRecordingWindow {
public:
    void AddLine(const std::string& Line) override {
        TRecordingWindow::AddLine(Line);
        if (startsWith(Line, "Kopie")) ++Shown;
    }
    void ReplaceLastLine(const std::string& Line) override {
        TRecordingWindow::ReplaceLastLine(Line);
        ++Shown;
    }
    std::atomic<int> Shown{0};
};

// What lets the copy begin.
enum class TWaitFor { Nothing, TwoLinesInTheWindow, ThreeCounts };

struct ProgressRun {
    std::vector<std::string> Pane;
    std::vector<std::string> Events;
    std::vector<std::string> Report;
    std::vector<std::string> Error;
    std::string StandardError;
    std::optional<double> HeldSeconds;
    int Connections = 0;
};

class ProgressRunTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        Server = std::make_shared<TScriptedDriver>();
        Server->ReturnRows("sysfiles", TResultSet{{"filename"}, {{"/var/opt/mssql/data/moks.mdf"}}});
        Server->ReturnRows("sp_getapplock", TResultSet{{"Result"}, {{"0"}}});
        Server->ReturnRows("model.sys.schemas", TResultSet{{"Kind", "Name"}, {}});
        Server->ReturnRows("as CollationName", TResultSet{{"CollationName"}, {}});
    }
    void TearDown() override {
        Platform::SetStandardErrorTerminalForTest(std::nullopt);
        AppTest::TearDown();
    }

    // One run of the whole job cycle.
    ProgressRun Run(bool interactive, bool terminal, TWaitFor wait, bool cancelAtTheCopy = false) {
        std::vector<std::string> items{"/ReportFile=" + Folder + "/run.rep", "/Destination=x",
                                       "/[DATA].Server=srv", "/User=moksadmin", "/Password=geheim"};
        if (!interactive) items.push_back("/AutoStart+");
        CommandLine(items);
        Platform::SetStandardErrorTerminalForTest(terminal);
        TProgressWindow* window = nullptr;
        std::shared_ptr<TGateDriver> gate;
        std::function<bool()> ready;
        if (wait == TWaitFor::TwoLinesInTheWindow) ready = [&window] { return window && window->Shown >= 2; };
        if (wait == TWaitFor::ThreeCounts) ready = [&gate] { return gate->Counted >= 3; };
        gate = std::make_shared<TGateDriver>(Server, ready);

        ProgressRun result;
        InstallWindowFactory([&] {
            auto created = std::make_unique<TProgressWindow>();
            created->Operator = [](TRecordingWindow& shown) { EXPECT_TRUE(shown.ClickStart()); };
            window = created.get();
            return created;
        });
        std::ostringstream standardError;
        std::streambuf* const saved = std::cerr.rdbuf(standardError.rdbuf());
        {
            TRiveZuruzid job;
            job.Driver = gate;
            if (cancelAtTheCopy) gate->OnReady = [&job] { job.Cancel(); };
            job.ProgressInterval = std::chrono::milliseconds(5);
            job.Run();
            result.HeldSeconds = job.HeldSeconds;
            if (window) {
                result.Pane = window->Pane;
                result.Events = window->Events;
            }
        }
        std::cerr.rdbuf(saved);
        InstallWindowFactory(nullptr);
        EXPECT_EQ(Server->OpenConnections(), 0);
        result.StandardError = standardError.str();
        result.Report = LogTexts(Folder + "/run.rep");
        result.Error = LogTexts(Folder + "/run.err");
        result.Connections = static_cast<int>(Server->ConnectionStrings().size());
        return result;
    }

    std::shared_ptr<TScriptedDriver> Server;
};

// The line the pane shows below the copy's statement, and its renewals.
std::vector<std::string> progressLines(const std::vector<std::string>& events) {
    std::vector<std::string> lines;
    for (const std::string& event : events)
        if (startsWith(event, "line:Kopie") || startsWith(event, "replace:")) lines.push_back(event);
    return lines;
}

struct WindowCase {
    const char* Name;
    bool Counted;            // the catalogue answers (else it refuses, as without VIEW DATABASE STATE)
    const char* LineStart;   // how each progress line begins
    bool BarMoves;
};

void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.Name; }

class ProgressInTheWindow : public ProgressRunTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(ProgressInTheWindow, TheBarAndTheLineFollowTheCopyAndTheHeldLineEndsTheRun) {
    const WindowCase& c = GetParam();
    if (c.Counted) {
        Server->ReturnRows("moks.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"1000"}}});
        Server->ReturnRows("moks_1.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"250"}}});
    } else {
        Server->FailStatement("dm_db_partition_stats",
                              {"VIEW DATABASE STATE permission denied in database 'moks'."});
    }
    const ProgressRun run = Run(true, false, TWaitFor::TwoLinesInTheWindow);

    // The progress line stands right below the copy's statement, once, renewed in place.
    const auto copy = std::find_if(run.Pane.begin(), run.Pane.end(),
                                   [](const std::string& line) { return line.find(CopyText) != std::string::npos; });
    ASSERT_NE(copy, run.Pane.end());
    ASSERT_GE(run.Pane.end() - copy, 3);
    EXPECT_TRUE(startsWith(*(copy + 2), c.LineStart)) << *(copy + 2);
    const std::vector<std::string> lines = progressLines(run.Events);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(startsWith(lines[0], std::string("line:") + c.LineStart)) << lines[0];
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_TRUE(startsWith(lines[i], std::string("replace:") + c.LineStart)) << lines[i];
    // The next batch's lines follow the last renewal.
    EXPECT_EQ(*(copy + 3), "");
    // A quarter of the rows: the copy's step (the sixth) and a quarter of its three further ones.
    const bool moved = std::find(run.Events.begin(), run.Events.end(), "pos:6.75") != run.Events.end();
    EXPECT_EQ(moved, c.BarMoves);
    ASSERT_TRUE(run.HeldSeconds.has_value());
    ASSERT_GE(run.Pane.size(), 2u);
    EXPECT_EQ(run.Pane[run.Pane.size() - 2], NormalRunHeldLine(*run.HeldSeconds));
    EXPECT_EQ(run.Pane.back(), SucceededText);
    EXPECT_EQ(run.Report, (std::vector<std::string>{Start, Finish}));
    EXPECT_TRUE(run.Error.empty());
    // The second connection logs in as the run did; its password shows nowhere.
    if (c.Counted) {
        EXPECT_EQ(run.Connections, 2);
    }
    for (const std::string& line : run.Pane) EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressInTheWindow,
    ::testing::Values(WindowCase{"CatalogueCounts", true, "Kopie: 250 von 1.000 Zeilen (25 %)", true},
                      WindowCase{"CatalogueRefuses", false, "Kopie läuft seit ", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// "Abbrechen" while the progress is shown: the reader stops with the copy, its connection is
// gone with the run's, and a cancelled run names no time held.
TEST_F(ProgressRunTest, ACancelDuringTheCopyStopsTheReaderToo) {
    Server->ReturnRows("moks.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"1000"}}});
    Server->ReturnRows("moks_1.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"250"}}});
    const ProgressRun run = Run(true, false, TWaitFor::TwoLinesInTheWindow, true);

    EXPECT_EQ(run.Connections, 2);  // both closed: Run checks that none is left open
    EXPECT_FALSE(run.HeldSeconds.has_value());
    ASSERT_GE(run.Pane.size(), 4u);
    EXPECT_TRUE(startsWith(run.Pane[run.Pane.size() - 4], "Kopie: 250 von 1.000 Zeilen (25 %)"))
        << run.Pane[run.Pane.size() - 4];
    EXPECT_EQ(run.Pane[run.Pane.size() - 3], CancelledText);
    // The scripted copy ends although cancelled (a server would end it): the next step is never sent.
    EXPECT_EQ(run.Pane[run.Pane.size() - 2], FinishedStepText + RestructureBatches("/var/opt/mssql/data/")[CopyBatchIndex]);
    EXPECT_EQ(std::count_if(run.Pane.begin(), run.Pane.end(),
                            [](const std::string& line) { return startsWith(line, "Die Tabelle"); }),
              0);
    EXPECT_EQ(run.Error.front(), CancelledText);
}

// Unattended: a terminal gets the line, overwritten in place, and the held line; a file or pipe
// gets the outcome only, and no second connection is opened for a line nobody sees.
class ProgressUnattended : public ProgressRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProgressUnattended, TheLineGoesToATerminalOnly) {
    const bool terminal = GetParam();
    Server->ReturnRows("moks.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"1000"}}});
    Server->ReturnRows("moks_1.sys.dm_db_partition_stats", TResultSet{{"CountedRows"}, {{"500"}}});
    const ProgressRun run = Run(false, terminal, terminal ? TWaitFor::ThreeCounts : TWaitFor::Nothing);

    EXPECT_EQ(run.Report, (std::vector<std::string>{Start, Finish}));
    EXPECT_TRUE(run.Error.empty());
    if (!terminal) {
        EXPECT_EQ(run.StandardError, std::string(SucceededText) + "\n");
        EXPECT_EQ(run.Connections, 1);
        return;
    }
    const std::string& text = run.StandardError;
    EXPECT_TRUE(startsWith(text, "\rKopie: 500 von 1.000 Zeilen (50 %)")) << text;
    ASSERT_TRUE(run.HeldSeconds.has_value());
    const std::string end = "\n" + NormalRunHeldLine(*run.HeldSeconds) + "\n" + SucceededText + "\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    // One line, overwritten: no line break until the copy has ended.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
    EXPECT_GE(std::count(text.begin(), text.end(), '\r'), 2);
}

INSTANTIATE_TEST_SUITE_P(StandardError, ProgressUnattended, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Terminal" : "Pipe"; });

}  // namespace
