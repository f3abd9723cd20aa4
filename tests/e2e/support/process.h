// Child processes for the end-to-end tests: run to completion with captured output and a
// deadline, or keep one running in the background (a simulator).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaline::e2e::support {

struct ProcessResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool timed_out = false;  // killed at the deadline
};

struct RunOptions {
    // Set (a value) or remove (nullopt) variables in a copy of this process's environment.
    std::map<std::string, std::optional<std::string>> environment;
    std::string working_directory;
    std::chrono::seconds timeout{180};
    // BackgroundProcess only: stdin is a pipe that write_stdin() feeds (otherwise /dev/null).
    bool stdin_pipe = false;
};

// Runs argv[0] (a path) with stdin from /dev/null; kills its whole process group at the
// deadline. Output written by grandchildren after the child ended is not waited for.
ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// A process running in the background in its own process group, stdout and stderr going to
// files. Stopped (SIGTERM, then SIGKILL) when the object goes away.
class BackgroundProcess {
  public:
    BackgroundProcess(const std::vector<std::string>& argv, const std::string& stdout_path,
                      const std::string& stderr_path, const RunOptions& options = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool running();
    // Writes to the process's stdin (RunOptions::stdin_pipe); false when that fails.
    bool write_stdin(std::string_view text);
    // Sends SIGTERM and waits; returns the exit status (128 + signal when killed).
    int stop();

  private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    std::optional<int> status_;
};

// Environment for a child: this process's environment with `changes` applied.
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes);

}  // namespace tessaline::e2e::support
