// The terminal view in a real terminal for the end-to-end tests: a detached tmux session of the
// test's own, typed into with `tmux send-keys` (as tmux names keys, as literal text, or as raw
// bytes) and read with `capture-pane`. After the view ends, the pane's shell records the exit
// status on screen and `stty -a` in a file, which shows whether the terminal was given back in
// its normal (canonical, echoing) mode.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"
#include "tests/e2e/support/process.h"

namespace tessaline::e2e::support {

// How long the view tests wait for a screen or a file to show what they expect.
inline constexpr std::chrono::seconds k_view_wait{20};

std::string read_all(const std::filesystem::path& path);
// `text` as one single-quoted word for /bin/sh.
std::string shell_quote(const std::string& text);
bool have_tmux();

// One tmux server of the test's own (its socket in the test's directory) with one 120 x 40
// window running a plain shell.
class Tmux {
  public:
    explicit Tmux(const TempDir& dir);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Types `text` as it is.
    void type(const std::string& text);
    // Presses keys by tmux's names: "Enter", "C-a", "M-1".
    void press(const std::string& key);
    // Writes these bytes to the pane as they are, in one write: an escape sequence the
    // terminal's description does not know, or half of one.
    void send_bytes(const std::string& bytes);
    std::string screen();

    // Polls the screen until it shows `text`; the last screen either way.
    std::string wait_for(const std::string& text);

  private:
    ProcessResult tmux(std::vector<std::string> args);
    std::string socket_;
};

// The hotkeys of the tests: b buys 3 at the ask + 0.05; n is over the quantity limit (100 by
// default) and m over the notional limit (1000 here) at the simulators' prices. A debug log in
// the test's directory (debug.log).
std::string view_settings(const TempDir& dir);

// Starts the view in the pane with `args` after the configuration option; `environment` is set
// for the program alone (such as TERM=screen). The line after it records the terminal's modes
// and the exit status once it ended.
void start_view(Tmux& tmux, const TempDir& dir, const std::filesystem::path& config,
                const std::string& args,
                const std::map<std::string, std::string>& environment = {});

// The process of the view started with this configuration file (found in /proc by its
// command line), or 0.
pid_t view_pid(const std::filesystem::path& config);

// How a test ends the view: the quit key or a signal to its process.
enum class Ending { QuitKey, Sigterm, Sigquit };

// Ends the view and checks that it exited with status 0 and that the terminal is back in
// canonical mode with echo.
void end_and_check_terminal(Tmux& tmux, const TempDir& dir, const std::filesystem::path& config,
                            Ending ending);

// Arms the view (Ctrl+A, ARM, Enter) and waits for the status line to say so.
void arm(Tmux& tmux);

}  // namespace tessaline::e2e::support
