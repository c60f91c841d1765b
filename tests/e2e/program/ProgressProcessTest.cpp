// The unattended run started by hand in a console: standard error is a terminal, and the copy's
// progress, counted by the stand-in's catalogue on a second connection while the copy goes in
// slices, overwrites one line there; the time the table was held follows. The report file keeps
// its start and finish lines only.
#include <pty.h>

#include <cerrno>
#include <string>
#include <vector>

#include "BoosterProcess.h"

namespace {

using namespace e2e;

// Runs Program with Arguments, standard error on a terminal (a pseudo-terminal whose other end
// the test reads), standard output on /dev/null; what the terminal got, and the exit code.
struct OnTerminal {
    int ExitCode = -1;
    std::string Terminal;
};

OnTerminal runOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                         const std::string& registry) {
    OnTerminal result;
    int controller = -1;
    int terminal = -1;
    if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    std::vector<std::string> env{"KUMB_REGISTRY=" + registry};
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (entry.rfind("DISPLAY=", 0) != 0 && entry.rfind("WAYLAND_DISPLAY=", 0) != 0 &&
            entry.rfind("QT_QPA_PLATFORM=", 0) != 0 && entry.rfind("KUMB_REGISTRY=", 0) != 0)
            env.push_back(entry);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(terminal, STDERR_FILENO);
        close(controller);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(terminal);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return result;
    // The terminal ends (EIO) once the program and everything it started have closed it.
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(controller, buffer, sizeof buffer);
        if (n > 0) {
            result.Terminal.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    close(controller);
    const auto code = waitFor(pid, std::chrono::seconds(300));
    EXPECT_TRUE(code.has_value()) << "the program did not end";
    result.ExitCode = code.value_or(-1);
    return result;
}

using Progress = BoosterProcess;

TEST_F(Progress, AConsoleSeesTheCopyCountedAndTheTimeHeld) {
    // 20,000 rows in slices of 1,000, the copy spread over about 3 s.
    StartStandIn({"--copy-slice", "1000", "--slow", "insert into tblprotokollsummenwt_1=3"}, 20000);
    const OnTerminal run = runOnTerminal(Program, {"/AutoStart+", "/Destination=x", ServerItem()},
                                         Folder + "/registry.reg");

    EXPECT_EQ(run.ExitCode, 0);
    const std::string& text = run.Terminal;
    // Rows counted while the copy went on, neither none nor all of them.
    const std::size_t first = text.find("\rKopie: ");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(" von 20.000 Zeilen ("), std::string::npos) << text;
    EXPECT_NE(text.find("Zeilen/s, noch etwa "), std::string::npos) << text;
    // The progress line ends before the held line, which comes before the outcome.
    const std::size_t held = text.find("Die Tabelle TBLPROTOKOLLSUMMENWT war ");
    const std::size_t outcome = text.find("Änderung von moks erfolgreich durchgeführt.");
    ASSERT_NE(held, std::string::npos) << text;
    ASSERT_NE(outcome, std::string::npos) << text;
    EXPECT_LT(first, held);
    EXPECT_LT(held, outcome);
    EXPECT_EQ(text.find(AdminPassword), std::string::npos);
    EXPECT_EQ(Report().size(), 2u) << ::testing::PrintToString(Report());
    EXPECT_TRUE(Errors().empty()) << ::testing::PrintToString(Errors());
    EXPECT_EQ(TableKind(), std::vector<std::string>{"SN"});
}

}  // namespace
