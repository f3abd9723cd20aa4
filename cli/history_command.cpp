// The order-history and probe-history commands (being written; see cli/commands.h).
#include "cli/commands.h"
#include "cli/output.h"

namespace tessaline {

int run_order_history(ConnectResult&, const OrderHistoryArgs&) {
    report_line("order-history is not available yet");
    return 1;
}

int run_probe_history(ConnectResult&) {
    report_line("probe-history is not available yet");
    return 1;
}

}  // namespace tessaline
