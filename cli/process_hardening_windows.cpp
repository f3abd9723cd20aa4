#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "cli/process_hardening.h"

namespace tessaline {

bool disable_core_dumps() {
    // A crash ends the process without the error box through which Windows Error Reporting
    // would collect and offer to send a dump of its memory.
    ::SetErrorMode(::GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    return true;
}

}  // namespace tessaline
