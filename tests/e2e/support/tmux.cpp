/*
 * Drives the terminal view through a private tmux server for end-to-end tests. Every Tmux method
 * runs one tmux command through run_process against the server's socket. The view helpers build on
 * that: start_view types a shell line that starts the program and afterwards records its exit
 * status and terminal modes. view_pid finds the program in /proc, and end_and_check_terminal ends
 * the program and checks both records. Tests call them in order: construct Tmux, start_view, then
 * wait_for or arm, then end_and_check_terminal.
 */
#include "tests/e2e/support/tmux.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessaline::e2e::support {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A file that cannot be opened yields an empty string, which the polling loops treat as not
// written yet.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each quote becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// command -v exits 0 only when the shell finds tmux.
bool have_tmux() { return run_process({"/bin/sh", "-c", "command -v tmux"}).status == 0; }

Tmux::Tmux(const TempDir& dir) : socket_((dir.path() / "tmux.sock").string()) {
    // One detached session named "view", which every other call targets with -t view.
    tmux({"new-session", "-d", "-x", "120", "-y", "40", "-s", "view", "/bin/sh"});
}

Tmux::~Tmux() { tmux({"kill-server"}); }

// -l sends the text literally, so "Enter" here types five letters; press uses key names instead.
void Tmux::type(const std::string& text) { tmux({"send-keys", "-t", "view", "-l", text}); }

void Tmux::press(const std::string& key) { tmux({"send-keys", "-t", "view", key}); }

void Tmux::send_bytes(const std::string& bytes) {
    std::vector<std::string> args = {"send-keys", "-t", "view", "-H"};
    // -H takes each byte as two hex digits: "\x1b[" becomes "1b" and "5b".
    for (const char c : bytes) args.push_back(fmt::format("{:02x}", static_cast<unsigned char>(c)));
    tmux(std::move(args));
}

std::string Tmux::screen() { return tmux({"capture-pane", "-p", "-t", "view"}).out; }

std::string Tmux::wait_for(const std::string& text) {
    // Polls every 100 ms for up to k_view_wait. The last screen is returned even on a miss, so the
    // caller's matcher prints what was shown.
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
        shown = screen();
        if (shown.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(100ms);
    }
    return shown;
}

ProcessResult Tmux::tmux(std::vector<std::string> args) {
    // TMUX is unset so tmux does not treat the call as nested in an outer session; -S keeps it on
    // this test's server.
    args.insert(args.begin(), {"/usr/bin/env", "tmux", "-S", socket_});
    RunOptions options;
    options.environment["TMUX"] = std::nullopt;
    options.timeout = 30s;
    return run_process(args, options);
}

namespace {

const char* const k_view_settings = R"(
[tui]
refresh_ms = 50
max_quote_age_ms = 600000
max_order_notional = 1000
debug_log = "{debug_log}"

[[hotkeys]]
key = "b"
action = "limit_buy"
quantity = 3
price_offset = 0.05

[[hotkeys]]
key = "n"
action = "limit_buy"
quantity = 500

[[hotkeys]]
key = "m"
action = "limit_buy"
quantity = 20
)";

}  // namespace

std::string view_settings(const TempDir& dir) {
    // fmt::runtime is needed because the template is not a compile-time constant; only {debug_log}
    // is replaced.
    return fmt::format(fmt::runtime(k_view_settings),
                       fmt::arg("debug_log", (dir.path() / "debug.log").string()));
}

void start_view(Tmux& tmux, const TempDir& dir, const fs::path& config, const std::string& args,
                const std::map<std::string, std::string>& environment) {
    // TESSALINE_DEBUG is removed and APPDATA points at the test directory. `args` is appended
    // unquoted, so the shell splits it into words.
    std::string command = "env -u TESSALINE_DEBUG APPDATA=" + shell_quote(dir.path().string());
    for (const auto& [name, value] : environment) command += " " + shell_quote(name + "=" + value);
    for (const std::string& word : in_keyring()) command += " " + shell_quote(word);
    // Joined with ';', the echo and stty run whatever the exit status, writing "view exited N" on
    // screen and the modes into the stty file.
    command += fmt::format(" -c {} {}; echo \"view exited $?\"; stty -a > {}",
                           shell_quote(config.string()), args,
                           shell_quote((dir.path() / "stty").string()));
    tmux.type(command);
    tmux.press("Enter");
}

pid_t view_pid(const fs::path& config) {
    const std::string program = cli_program().back();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // Only numeric /proc entries are processes. cmdline separates its arguments with NULs,
        // which become spaces so the prefix and path tests work on one line.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string line = read_all(entry.path() / "cmdline");
        std::replace(line.begin(), line.end(), '\0', ' ');
        // Matches the first process whose command starts with the last word of cli_program() and
        // contains the config path.
        if (line.rfind(program + " ", 0) == 0 && line.find(config.string()) != std::string::npos) {
            return static_cast<pid_t>(std::stol(name));
        }
    }
    return 0;
}

void end_and_check_terminal(Tmux& tmux, const TempDir& dir, const fs::path& config, Ending ending) {
    if (ending == Ending::QuitKey) {
        tmux.type("q");
    } else {
        const pid_t pid = view_pid(config);
        // A failed ASSERT returns from this function early, so no signal is sent without a pid.
        ASSERT_NE(pid, 0) << "the view's process was not found";
        ASSERT_EQ(::kill(pid, ending == Ending::Sigterm ? SIGTERM : SIGQUIT), 0);
    }
    EXPECT_THAT(tmux.wait_for("view exited 0"), HasSubstr("view exited 0"));
    const fs::path stty = dir.path() / "stty";
    const auto deadline = std::chrono::steady_clock::now() + k_view_wait;
    // The stty file is written after the exit line appears, so it is polled until it holds output.
    while (read_all(stty).find("icanon") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    // The leading space lets " icanon" match at the very start. "-icanon" would mean canonical
    // mode is off, and " echo " with its spaces does not match echoe or echok.
    const std::string modes = " " + read_all(stty);
    EXPECT_THAT(modes, HasSubstr(" icanon"));
    EXPECT_THAT(modes, Not(HasSubstr("-icanon")));
    EXPECT_THAT(modes, HasSubstr(" echo "));
    EXPECT_THAT(modes, Not(HasSubstr("-echo ")));
}

void arm(Tmux& tmux) {
    tmux.press("C-a");
    // Each step waits for the screen, so the typed ARM goes to the prompt rather than to the main
    // view.
    ASSERT_THAT(tmux.wait_for("Type ARM"), HasSubstr("Type ARM"));
    tmux.type("ARM");
    tmux.press("Enter");
    ASSERT_THAT(tmux.wait_for("ARMED |"), HasSubstr("ARMED |"));
}

}  // namespace tessaline::e2e::support
