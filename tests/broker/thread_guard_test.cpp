#include "core/broker/thread_guard.h"

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace tessaline {
namespace {

// An exception escaping a guarded body becomes one line on stderr; nothing escapes further.
TEST(ThreadGuardTest, TurnsAnEscapingExceptionIntoOneLine) {
    struct Case {
        std::function<void()> body;
        bool completed;
        const char* line;
    } cases[] = {
        {[] {}, true, ""},
        {[] { throw std::bad_alloc(); }, false, "[ws] reader ended: out of memory\n"},
        {[] { throw std::runtime_error("frame\x1b[2Jcut"); }, false,
         "[ws] reader ended: frame?[2Jcut\n"},
        {[] { throw 42; }, false, "[ws] reader ended: unknown exception\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const bool completed = run_guarded("[ws] reader ended", c.body);
        EXPECT_EQ(completed, c.completed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    }
}

// A thread whose function throws ends by itself (std::terminate would end the test binary).
TEST(ThreadGuardTest, AThreadThatThrowsEndsAndCanBeJoined) {
    int calls = 0;
    testing::internal::CaptureStderr();
    auto thread = guarded_thread(
        "[ibkr] poller ended",
        [&calls](int step) {
            calls += step;
            throw std::bad_alloc();
        },
        1);
    thread.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[ibkr] poller ended: out of memory\n");
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tessaline
