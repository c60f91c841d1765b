// Processes for the end-to-end tests: the SQL Server stand-in on a free port, and the
// program run with its own environment, each bounded in time.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace e2e {

// The program under its Windows name in Folder, so that its title is "Rivezuruzid" and the INI
// files beside it are the test's own: a hard link where the file system allows, else a copy.
inline std::string ProgramIn(const std::filesystem::path& Folder) {
    const std::filesystem::path built = std::filesystem::path(BOOSTER_BIN_DIR) / "rivezuruzid";
    const std::filesystem::path program = Folder / "RiveZuruzid";
    std::error_code linkFailed;
    std::filesystem::create_hard_link(built, program, linkFailed);
    if (linkFailed) std::filesystem::copy_file(built, program);
    return program.string();
}

// Starts Program with Arguments and Environment (the inherited one, with "NAME=value"
// entries set and bare "NAME" entries removed); StdoutPipe receives the read end of its standard output when given.
// StderrFile, when given, receives its standard error.
inline pid_t spawn(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, int* stdoutPipe = nullptr,
                   const std::string& stderrFile = "") {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    for (const std::string& extra : environment) {
        const bool remove = extra.find('=') == std::string::npos;
        const std::string name = remove ? extra + "=" : extra.substr(0, extra.find('=') + 1);
        std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
        if (!remove) env.push_back(extra);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (stdoutPipe) {
        if (pipe(fds) != 0) return -1;
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
    }
    if (!stderrFile.empty())
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    if (stdoutPipe) {
        close(fds[1]);
        *stdoutPipe = fds[0];
    }
    return pid;
}

// The exit code of Pid, or nullopt (after killing it) when it runs longer than Limit.
inline std::optional<int> waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Runs Program to its end (at most five minutes) with Arguments and Environment as spawn takes
// them; its standard output is collected, its standard error goes to StderrFile when given.
struct Finished {
    int ExitCode = -1;
    std::string Output;
};
inline Finished runToEnd(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         const std::string& stderrFile = "") {
    Finished finished;
    int out = -1;
    const pid_t pid = spawn(program, arguments, environment, &out, stderrFile);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return finished;
    char buffer[4096];
    for (ssize_t n; (n = read(out, buffer, sizeof buffer)) > 0;)
        finished.Output.append(buffer, static_cast<size_t>(n));
    close(out);
    const auto code = waitFor(pid, std::chrono::seconds(300));
    EXPECT_TRUE(code.has_value()) << "the program did not end";
    finished.ExitCode = code.value_or(-1);
    return finished;
}

// The stand-in, started on a free port with its data in Folder; stopped by the destructor.
class StandIn {
public:
    StandIn(const std::string& folder, const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"--data", folder, "--port", "0"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        int out = -1;
        Pid = spawn(std::string(BOOSTER_BIN_DIR) + "/moks-testserver", arguments, {}, &out);
        if (Pid <= 0) return;
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (line.find('\n') == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p{out, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buffer[256];
            const ssize_t n = read(out, buffer, sizeof buffer);
            if (n <= 0) break;
            line.append(buffer, static_cast<size_t>(n));
        }
        close(out);
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) == 0) Port = std::stoi(line.substr(prefix.size()));
    }
    ~StandIn() { Stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void Stop() {
        if (Pid <= 0) return;
        kill(Pid, SIGTERM);
        if (!waitFor(Pid, std::chrono::seconds(30))) ADD_FAILURE() << "stand-in did not stop";
        Pid = -1;
    }

    bool Ready() const { return Port > 0; }
    std::string Server() const { return "127.0.0.1," + std::to_string(Port); }

    pid_t Pid = -1;
    int Port = 0;
};

}  // namespace e2e
