#include "cli/process_hardening.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace tessaline {
namespace {

#ifdef __linux__
// In a child process, so the test binary itself keeps its core dumps.
TEST(ProcessHardeningTest, NoCoreDumpAfterDisabling) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool ok = disable_core_dumps();
        rlimit core{};
        const bool limited =
            ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        const bool dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0;
        ::_exit(ok && limited && !dumpable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

#ifdef _WIN32
// A crash must not open the error box through which Windows Error Reporting offers to send a
// dump of the process's memory.
TEST(ProcessHardeningTest, NoCrashDialogAfterDisabling) {
    const UINT before = ::SetErrorMode(0);
    const bool ok = disable_core_dumps();
    const UINT mode = ::GetErrorMode();
    ::SetErrorMode(before);
    EXPECT_TRUE(ok);
    EXPECT_EQ(mode & SEM_NOGPFAULTERRORBOX, static_cast<UINT>(SEM_NOGPFAULTERRORBOX));
    EXPECT_EQ(mode & SEM_FAILCRITICALERRORS, static_cast<UINT>(SEM_FAILCRITICALERRORS));
}
#endif

}  // namespace
}  // namespace tessaline
