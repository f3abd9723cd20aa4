#include "core/log/log.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>

#include "core/log/terminal_text.h"
#include "core/text/utf8.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tessaline {
namespace {

void write_stderr_as_is(std::string_view text) {
#ifdef _WIN32
    _write(2, text.data(), static_cast<unsigned>(text.size()));
#else
    // One write call per line; a short write on a pipe is finished off rather than dropped.
    while (!text.empty()) {
        const ssize_t n = ::write(2, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
#endif
}

}  // namespace

void write_stderr(std::string_view text) {
    // Every diagnostic and error line passes here, so this is where server texts inside them
    // lose their control characters.
    if (!has_terminal_controls(text)) {
        write_stderr_as_is(text);
        return;
    }
    std::string safe;
    try {
        safe = terminal_safe(text);
    } catch (const std::bad_alloc&) {
        // No memory for a copy: a line without its text beats one with the control characters.
        write_stderr_as_is("[line left out: it held control characters]\n");
        return;
    }
    write_stderr_as_is(safe);
}

void prepare_standard_streams() {
#ifdef _WIN32
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    DWORD mode = 0;
    const bool console = ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                         ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode);
    if (console) ::SetConsoleOutputCP(CP_UTF8);
#endif
}

std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view message) {
    // Whole seconds rounded down, so the milliseconds are never negative.
    const auto whole = std::chrono::floor<std::chrono::seconds>(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now - whole).count();
    const std::time_t secs = std::chrono::system_clock::to_time_t(whole);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &secs);
#else
    localtime_r(&secs, &local);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("[{}.{:03}] {}\n", stamp, millis, message);
}

void log_line(std::string_view message) {
    write_stderr(format_log_line(std::chrono::system_clock::now(), message));
}

bool debug_switch_from_value(const char* value) { return value != nullptr && valid_utf8(value); }

bool debug_enabled() {
    // Function-local static: initialised once, race-free.
    static const bool enabled = debug_switch_from_value(std::getenv("TESSALINE_DEBUG"));
    return enabled;
}

}  // namespace tessaline
