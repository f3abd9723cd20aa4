// One invocation from the arguments to the exit status: parse, load the configuration, choose
// and connect the back end, run the command.
#pragma once

namespace tessaline {

// Returns the exit status. Results are left in the stdout buffer; end_process writes them.
int run_main_flow(int argc, const char* const* argv);

// Flushes stdout and ends the process with `status` at once.
[[noreturn]] void end_process(int status);

}  // namespace tessaline
