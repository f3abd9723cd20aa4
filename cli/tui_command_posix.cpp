// Order of the start: everything that can be wrong with the configuration is reported on
// stderr before the screen changes; then the session starts, stderr moves to the debug log (or
// /dev/null) so no diagnostic line scribbles over the screen, and the terminal goes full screen.
// The terminal is given back on every way out: quit, SIGINT, SIGTERM, SIGHUP, SIGQUIT (a flag
// the loop reads) and an exception (the guards' destructors).
#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "cli/output.h"
#include "cli/tui/hotkeys.h"
#include "cli/tui/order_rules.h"
#include "cli/tui/terminal.h"
#include "cli/tui/theme.h"
#include "cli/tui/view_keys.h"
#include "cli/tui/view_loop.h"
#include "cli/tui_command.h"
#include "core/broker/audit_log.h"
#include "core/session/live_session.h"

namespace tessaline {
namespace {

std::atomic<bool> g_stop{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_signal(int) { g_stop.store(true); }

// Catches the stop signals while it lives; the previous handlers come back afterwards.
class StopSignals {
  public:
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = on_stop_signal;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(k_signals); ++i) {
            sigaction(k_signals[i], &action, &previous_[i]);
        }
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(k_signals); ++i) {
            sigaction(k_signals[i], &previous_[i], nullptr);
        }
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    // SIGQUIT (Ctrl+\ where the terminal still makes signals of keys) would otherwise end the
    // process with a core and the terminal left raw.
    static constexpr int k_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[std::size(k_signals)]{};
};

// Points file descriptor 2 at the debug log (owner-only, appended to) or /dev/null while it
// lives, so the session's diagnostic lines never land on the curses screen.
class StderrAside {
  public:
    explicit StderrAside(const std::optional<std::string>& debug_log) {
        int target = -1;
        if (debug_log && !debug_log->empty()) {
            target = ::open(debug_log->c_str(),
                            O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (target >= 0) ::fchmod(target, 0600);
        }
        if (target < 0) target = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (target < 0) return;
        std::fflush(stderr);
        saved_ = ::dup(2);
        if (saved_ >= 0) ::dup2(target, 2);
        ::close(target);
    }
    ~StderrAside() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrAside(const StderrAside&) = delete;
    StderrAside& operator=(const StderrAside&) = delete;

  private:
    int saved_ = -1;
};

}  // namespace

int run_tui(const TuiStart& start) {
    const Config& config = *start.config;
    auto hotkeys = tui::parse_hotkeys(config.hotkeys, tui::view_keys());
    if (!hotkeys) {
        for (const std::string& problem : hotkeys.error()) report_line(problem);
        report_line("Hotkeys: fix the bindings above in the configuration");
        return 1;
    }
    const char* no_color = std::getenv("NO_COLOR");
    auto theme = tui::choose_theme(config.theme,
                                   no_color ? std::optional<std::string>(no_color) : std::nullopt);
    if (!theme) {
        report_line(theme.error());
        return 1;
    }
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) {
        report_line("The terminal view needs a terminal on stdin and stdout");
        return 1;
    }

    tui::ViewSetup setup;
    setup.back_end = start.back_end;
    setup.hotkeys = std::move(*hotkeys);
    setup.limits = order_limits(config.tui);
    setup.allow_live = config.account.allow_live;
    setup.refresh =
        std::chrono::milliseconds(std::clamp<std::uint64_t>(config.tui.refresh_ms, 10, 5000));
    setup.symbol = start.symbol;

    LiveSessionOptions options;
    options.audit_log = audit_log_path(start.config_path);
    auto connect = start.connect;
    // The session and the view's workers share it; it is never destroyed: the process ends
    // with its threads still running, as with every other command.
    auto session = std::make_shared<LiveSession>([connect, config] { return connect(config); },
                                                 std::move(options));
    static auto* kept = new std::shared_ptr<LiveSession>(session);
    (void)kept;

    g_stop.store(false);
    StopSignals signals;
    std::optional<StderrAside> aside(std::in_place, config.tui.debug_log);
    session->start();
    auto terminal = tui::open_curses_terminal(*theme);
    if (!terminal) {
        aside.reset();
        report_line("The terminal view cannot use this terminal (is TERM set?)");
        return 1;
    }
    tui::run_view(session, *terminal, setup, g_stop);
    terminal->restore();
    aside.reset();
    return 0;
}

}  // namespace tessaline
