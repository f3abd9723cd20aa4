/*
 * Turns SIGINT and SIGTERM into a stop flag. The constructor clears the flag, installs the handler
 * and keeps the previous handlers. The destructor puts those handlers back, and requested reads
 * the flag. The flag and the saved handlers are globals shared by every instance.
 */
#include "cli/stop_request.h"

#include <atomic>
#include <csignal>

namespace tessaline {
namespace {

std::atomic<bool> g_stop_requested{false};
// The handler only stores to this atomic, and the assertion guarantees the atomic is lock-free,
// which a signal handler needs.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_stop_request(int) { g_stop_requested.store(true); }

using Handler = void (*)(int);
Handler g_previous_interrupt = SIG_DFL;
Handler g_previous_terminate = SIG_DFL;

}  // namespace

StopRequest::StopRequest() {
    g_stop_requested.store(false);
    g_previous_interrupt = std::signal(SIGINT, on_stop_request);
    g_previous_terminate = std::signal(SIGTERM, on_stop_request);
}

StopRequest::~StopRequest() {
    // SIG_ERR means installation failed and no previous handler was obtained, so the default is
    // restored instead.
    std::signal(SIGINT, g_previous_interrupt == SIG_ERR ? SIG_DFL : g_previous_interrupt);
    std::signal(SIGTERM, g_previous_terminate == SIG_ERR ? SIG_DFL : g_previous_terminate);
}

bool StopRequest::requested() const { return g_stop_requested.load(); }

}  // namespace tessaline
