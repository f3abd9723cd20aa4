// Keeping the credentials this process holds in memory out of crash dumps.
#pragma once

namespace tessaline {

// Linux: the process is made non-dumpable (no core file, no ptrace attach by other processes
// of the same user) and its core size limit set to 0. Windows: no crash dialog or Windows Error
// Reporting box for this process. Returns false when a step failed; the program runs on.
bool disable_core_dumps();

}  // namespace tessaline
