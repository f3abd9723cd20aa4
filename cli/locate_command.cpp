// The locate commands (being written; see cli/commands.h for their contract).
#include "cli/commands.h"
#include "cli/output.h"

namespace tessaline {

int run_locate(ConnectResult&, const LocateCommand&) {
    report_line("locate is not available yet");
    return 1;
}

}  // namespace tessaline
