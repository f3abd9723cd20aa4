// Entries of the back ends' threads and of main: an exception that escapes a thread's function
// (std::bad_alloc from a hostile message, say) would end the whole process through
// std::terminate. Each entry runs its body inside run_guarded, which turns such an exception
// into one line on standard error and returns.
#pragma once

#include <functional>
#include <string_view>
#include <thread>
#include <utility>

namespace tessaline {

// Writes "{where}: {reason}\n" for the exception being handled; call only inside a catch. The
// reason is "out of memory" for std::bad_alloc, what() for other standard exceptions. Allocates
// nothing, so it works when memory has run out.
void report_escaped_exception(std::string_view where) noexcept;

// Runs body(); false (after the report) when an exception escaped it.
template <typename Body>
bool run_guarded(std::string_view where, Body&& body) noexcept {
    try {
        std::forward<Body>(body)();
        return true;
    } catch (...) {
        report_escaped_exception(where);
        return false;
    }
}

// std::thread(f, args...) whose body runs guarded; `where` must outlive the thread (a literal).
template <typename F, typename... Args>
std::thread guarded_thread(const char* where, F&& f, Args&&... args) {
    return std::thread(
        [where, f = std::forward<F>(f), ... args = std::forward<Args>(args)]() mutable {
            run_guarded(where, [&] { std::invoke(std::move(f), std::move(args)...); });
        });
}

}  // namespace tessaline
