// The `quote` command: it connects itself (no one-shot snapshot command), subscribes the
// symbols' quotes, waits up to 5 s for all of them at once and prints one line per symbol.
#pragma once

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

// 0 when every symbol is known to the back end's search (a symbol without a quote in time
// counts), 1 when one is unknown or its search or subscription failed, the connect's status
// when it fails.
int run_quote(const Config& config, Result<ConnectResult> (*connect)(const Config& config),
              const command::Quote& args, ResultFormat format);

}  // namespace tessaline
