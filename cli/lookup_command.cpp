// The lookup command (being written; see cli/commands.h for its contract).
#include "cli/commands.h"
#include "cli/output.h"

namespace tessaline {

int run_lookup(ConnectResult&, const std::vector<std::string>&) {
    report_line("lookup is not available yet");
    return 1;
}

}  // namespace tessaline
