/*
 * Rejects the tui command on builds without curses, reporting one line and returning 1.
 */
#include "cli/output.h"
#include "cli/tui_command.h"

namespace tessaline {

int run_tui(const TuiStart&) {
    report_line("The terminal view (tui) is not available in this build: it needs curses.");
    return 1;
}

}  // namespace tessaline
