/*
 * Starts child processes for the end-to-end tests and collects their results. run_process forks
 * through spawn with both output streams on pipes, drains them between waitpid checks until the
 * child exits or its deadline passes, and then decodes the wait status. BackgroundProcess also
 * starts its child through spawn, but sends output to files and can optionally keep a pipe to its
 * stdin. It caches the decoded status, because a child can be reaped only once. Every child leads
 * its own process group, so a kill reaches its descendants too.
 */
#include "tests/e2e/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace tessaline::e2e::support {

namespace {

// Exits map to their code and signals to 128 plus the signal, so exit 3 gives 3 and SIGKILL (9)
// gives 137; any other raw status gives -1.
int decode_status(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}

// Aborts the test binary rather than throwing, because a failed pipe, fork or open leaves nothing
// to test.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "e2e support: %s: %s\n", what, std::strerror(errno));
    std::abort();
}

// Forks; the child gets its own process group, stdin from `in_fd` (/dev/null when -1), the
// given stdout and stderr descriptors, and execs argv with env.
pid_t spawn(const std::vector<std::string>& argv, const RunOptions& options, int out_fd, int err_fd,
            int in_fd = -1) {
    // The pointer arrays are built before fork; they point into env and args, which outlive the
    // execve call.
    std::vector<std::string> env = child_environment(options.environment);
    std::vector<char*> env_ptrs;
    for (auto& entry : env) env_ptrs.push_back(entry.data());
    env_ptrs.push_back(nullptr);
    std::vector<char*> arg_ptrs;
    // A mutable copy, because execve takes char* and data() of a const string gives only const
    // char*.
    std::vector<std::string> args = argv;
    for (auto& arg : args) arg_ptrs.push_back(arg.data());
    arg_ptrs.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        // The parent makes the same call, so the group exists whichever side runs first, and
        // kill(-pid) reaches it.
        setpgid(0, 0);
        dup2(in_fd >= 0 ? in_fd : open("/dev/null", O_RDONLY), 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        // A failed chdir exits 126 and a failed exec exits 127; decode_status passes both through
        // as the status.
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
            _exit(126);
        }
        execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        std::fprintf(stderr, "exec %s: %s\n", arg_ptrs[0], std::strerror(errno));
        _exit(127);
    }
    setpgid(pid, pid);  // also here, so the group exists before we might signal it
    return pid;
}

// Reads until the pipe is empty (EAGAIN, because the read ends are non-blocking). Only a 0 read,
// meaning EOF, clears `open`; after a read error `open` stays set, so a later round tries again.
void drain(int fd, std::string& into, bool& open) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) open = false;
        return;  // EOF, EAGAIN or an error
    }
}

}  // namespace

std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
    std::vector<std::string> env;
    // An entry without '=' has its whole text as its name. Inherited entries come first, in
    // environ order, and then the set values in map key order; a nullopt only removes the name, as
    // {"TMUX": nullopt} drops TMUX=….
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (changes.count(name) == 0) env.push_back(text);
    }
    for (const auto& [name, value] : changes) {
        if (value) env.push_back(name + "=" + *value);
    }
    return env;
}

ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC shuts the pipe ends at exec; the dup2 copies on 1 and 2 don't carry the flag and
    // survive.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) fail("pipe");
    const pid_t pid = spawn(argv, options, out_pipe[1], err_pipe[1]);
    // The parent drops its write ends so EOF can arrive once the child and its descendants close
    // theirs.
    close(out_pipe[1]);
    close(err_pipe[1]);
    fcntl(out_pipe[0], F_SETFL, O_NONBLOCK);
    fcntl(err_pipe[0], F_SETFL, O_NONBLOCK);

    ProcessResult result;
    bool out_open = true;
    bool err_open = true;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    int raw_status = 0;
    bool exited = false;
    while (!exited) {
        pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
        // The 50 ms poll bounds each round. Draining every round keeps the child from blocking on
        // a full pipe.
        poll(fds, 2, 50);
        if (out_open) drain(out_pipe[0], result.out, out_open);
        if (err_open) drain(err_pipe[0], result.err, err_open);
        const pid_t done = waitpid(pid, &raw_status, WNOHANG);
        if (done == pid) {
            exited = true;
        } else if (std::chrono::steady_clock::now() > deadline) {
            result.timed_out = true;
            kill(-pid, SIGKILL);
            waitpid(pid, &raw_status, 0);
            exited = true;
        }
    }
    // What the child wrote before it ended is in the pipes now.
    if (out_open) drain(out_pipe[0], result.out, out_open);
    // A grandchild still holding a write end leaves the pipe open; this drain stops at EAGAIN
    // instead of waiting for it.
    if (err_open) drain(err_pipe[0], result.err, err_open);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.status = decode_status(raw_status);
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& stdout_path, const std::string& stderr_path,
                                     const RunOptions& options) {
    // Both files are truncated. The child works on dup2 copies, so the parent's descriptors are
    // closed right after spawn.
    const int out_fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0) fail("open output file");
    int in_pipe[2] = {-1, -1};
    // Without stdin_pipe, in_pipe stays {-1, -1}: the child reads /dev/null and stdin_fd_ is -1,
    // so write_stdin fails.
    if (options.stdin_pipe && pipe2(in_pipe, O_CLOEXEC) != 0) fail("pipe");
    pid_ = spawn(argv, options, out_fd, err_fd, in_pipe[0]);
    close(out_fd);
    close(err_fd);
    if (options.stdin_pipe) close(in_pipe[0]);
    stdin_fd_ = in_pipe[1];
}

BackgroundProcess::~BackgroundProcess() {
    stop();
    if (stdin_fd_ >= 0) close(stdin_fd_);
}

bool BackgroundProcess::write_stdin(std::string_view text) {
    while (!text.empty()) {
        // Partial writes are continued from where they stopped, and EINTR is retried; a zero write
        // or any other error returns false.
        const ssize_t n = write(stdin_fd_, text.data(), text.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool BackgroundProcess::running() {
    // Once reaped, the cached status answers, since a second waitpid on the pid would fail.
    if (status_) return false;
    int raw = 0;
    if (waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = decode_status(raw);
        return false;
    }
    return true;
}

int BackgroundProcess::stop() {
    // A process already reaped keeps its first status, so the destructor's stop after an explicit
    // stop sends nothing.
    if (!running()) return *status_;
    kill(-pid_, SIGTERM);
    int raw = 0;
    // 100 checks 50 ms apart give SIGTERM about 5 s before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = decode_status(raw);
            return *status_;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(-pid_, SIGKILL);
    waitpid(pid_, &raw, 0);
    status_ = decode_status(raw);
    return *status_;
}

}  // namespace tessaline::e2e::support
