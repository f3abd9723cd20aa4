/*
 * Tests the log module: the exact text of one formatted line in different time zones, that
 * log_line writes one timestamped line to standard error and nothing to standard output, which
 * environment values turn the debug switch on, and that the switch is read only once per process.
 * FdCapture redirects a descriptor into a temporary file, and ScopedEnv changes an environment
 * variable for one scope; both put the old state back when they are destroyed.
 */
#include "core/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include "tests/support/test_env.h"

namespace tessaline {
namespace {

// Sends one file descriptor into a temporary file until text() is called.
class FdCapture {
  public:
    // The original descriptor is duplicated before dup2 replaces it, so restore() can point fd_
    // back at it later.
    explicit FdCapture(int fd) : fd_(fd), file_(std::tmpfile()), saved_(::dup(fd)) {
        ::dup2(::fileno(file_), fd_);
    }
    // restore() runs first so the descriptor never refers to a file that has already been closed;
    // after text() it does nothing.
    ~FdCapture() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        // Restoring before reading means anything written after this call goes to the real
        // descriptor and not into the captured text.
        restore();
        std::string out;
        // Writes through the descriptor moved the file's shared offset to the end, so reading must
        // start again from the beginning.
        std::rewind(file_);
        char buf[256];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
        return out;
    }

  private:
    void restore() {
        // A negative saved_ marks a descriptor that is already restored, which lets restore() run
        // from both text() and the destructor.
        if (saved_ < 0) return;
        ::dup2(saved_, fd_);
        ::close(saved_);
        saved_ = -1;
    }
    int fd_;
    std::FILE* file_;
    int saved_;
};

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
  public:
    // name_ keeps only the pointer, so the string passed in must outlive this object.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied, because the pointer getenv returns may not stay valid once the
        // variable is changed.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            testing::set_env(name, value);
        } else {
            testing::unset_env(name);
        }
        ::tzset();
    }
    // An old value of nullopt means the variable was unset before, so it is unset again rather
    // than set to an empty string.
    ~ScopedEnv() {
        if (old_) {
            testing::set_env(name_, old_->c_str());
        } else {
            testing::unset_env(name_);
        }
        ::tzset();
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Counts milliseconds from the Unix epoch, so a negative count such as -1 gives a time just before
// 1970.
std::chrono::system_clock::time_point utc_millis(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(LogLine, FormatsLocalTimeWithMilliseconds) {
    struct Case {
        const char* tz;
        std::int64_t utc_ms;
        const char* message;
        const char* line;
    };
    // 1714554307004 is 2024-05-01 09:05:07.004 UTC.
    const Case cases[] = {
        {"UTC0", 1714554307004, "x", "[2024-05-01 09:05:07.004] x\n"},
        {"EST5", 1714554307004, "x", "[2024-05-01 04:05:07.004] x\n"},
        {"UTC0", 1714554307000, "", "[2024-05-01 09:05:07.000] \n"},
        {"UTC0", 1714554307999, "a\nb", "[2024-05-01 09:05:07.999] a\nb\n"},
#ifndef _WIN32
        // Windows' C runtime has no local time before 1970.
        {"UTC0", -1, "before", "[1969-12-31 23:59:59.999] before\n"},
#endif
    };
    // ScopedEnv sits inside the loop, so TZ is restored after each case; the EST5 case moves 09:05
    // UTC back five hours to 04:05.
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(format_log_line(utc_millis(c.utc_ms), c.message), c.line) << c.tz;
    }
}

TEST(LogLine, WritesOneTimestampedLineToStderrOnly) {
    FdCapture out(1);
    FdCapture err(2);
    // err is read before out, and each text() call restores its own descriptor before reading.
    log_line("[sls] hello");
    const std::string err_text = err.text();
    const std::string out_text = out.text();
    // regex_match must match the whole text, so a second line or any output without the trailing
    // newline fails the test.
    EXPECT_TRUE(std::regex_match(
        err_text, std::regex(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3}\] \[sls\] hello\n)")))
        << err_text;
    EXPECT_EQ(out_text, "");
}

// Whether the switch is on depends only on the variable being set and holding valid UTF-8, so an
// empty string and "0" both turn it on.
TEST(DebugSwitch, OnForAnyValidUtf8Value) {
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {
        {nullptr, false},
        {"", true},
        {"1", true},
        {"0", true},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", true},
        {"\xff", false},
        {"ab\x80", false},
        {"\xc3", false},              // truncated sequence
        {"\xc0\xaf", false},          // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_switch_from_value(c.value), c.on) << (c.value ? c.value : "(unset)");
    }
}

TEST(DebugSwitch, ReadOnceForTheProcess) {
    const bool first = debug_enabled();
    // The variable is flipped to the opposite state, so a fresh read would give the opposite
    // answer; getting the same result shows the first value is kept.
    ScopedEnv flip("TESSALINE_DEBUG", first ? nullptr : "1");
    EXPECT_EQ(debug_enabled(), first);
}

}  // namespace
}  // namespace tessaline
