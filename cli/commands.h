// One handler per command. Each takes the connect result and returns the process exit status;
// none ends the process itself (the main flow flushes the output and exits). Results are printed
// with print_line, progress and errors reported with report_line (cli/output.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

int run_status(ConnectResult& connection, ResultFormat format);
int run_positions(ConnectResult& connection, ResultFormat format);
int run_orders(ConnectResult& connection, ResultFormat format);
int run_accounts(ConnectResult& connection, ResultFormat format);
int run_probe_history(ConnectResult& connection);
int run_order_history(ConnectResult& connection, const OrderHistoryArgs& args, ResultFormat format);
int run_lookup(ConnectResult& connection, const std::vector<std::string>& symbols,
               ResultFormat format);
int run_locate(ConnectResult& connection, const LocateCommand& command, ResultFormat format);
// The trading commands check the order against the configuration's limits before anything is
// sent, ask for confirmation unless told not to, and follow the order into the account's list.
int run_order(ConnectResult& connection, const Config& config, const command::Order& args,
              ResultFormat format);
int run_cancel(ConnectResult& connection, const command::Cancel& args, ResultFormat format);
int run_close(ConnectResult& connection, const Config& config, const command::Close& args,
              ResultFormat format);

// Starts the event stream (consuming the starter) and drains the updates already queued without
// waiting, showing each to `on_drained` (when given) before discarding it. When the stream cannot
// start it reports "Failed to start WS stream: {}" and returns the exit status instead.
// The stream's background thread is left running detached; it ends with the process.
tl::expected<UpdateReceiver, int> open_event_stream(
    ConnectResult& connection, ResultFormat format = ResultFormat::Text,
    const std::function<void(const StreamUpdate&)>& on_drained = nullptr);

}  // namespace tessaline
