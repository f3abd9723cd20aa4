#include <sys/resource.h>

#include "cli/process_hardening.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace tessaline {

bool disable_core_dumps() {
    bool ok = true;
#ifdef __linux__
    // Also covers a core_pattern that pipes to a handler, which ignores RLIMIT_CORE.
    ok = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
#endif
    const rlimit none{0, 0};
    return ::setrlimit(RLIMIT_CORE, &none) == 0 && ok;
}

}  // namespace tessaline
