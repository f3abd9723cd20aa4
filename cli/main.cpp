#include "cli/arguments.h"
#include "cli/main_flow.h"
#include "cli/process_hardening.h"
#include "core/broker/thread_guard.h"

int main(int argc, char** argv) {
    // Before anything reads a credential: a crash must not write them to a core file.
    (void)tessaline::disable_core_dumps();
    int status = 1;
    // An unexpected exception (out of memory on a hostile answer, say) is a fatal error line and
    // status 1, not an abort.
    tessaline::run_guarded("Fatal error", [&] {
        const tessaline::CommandArguments arguments(argc, argv);
        status = tessaline::run_main_flow(arguments.count(), arguments.values());
    });
    tessaline::end_process(status);
}
