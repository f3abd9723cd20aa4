// The `watch` command: a live session (it reconnects) whose changes of one kind are printed as
// they come, one line each (JSON Lines under --json), until Ctrl+C, SIGTERM or --for ends it.
// Connection changes go to stderr, one line each.
#pragma once

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

// 0 when stopped by a signal or at the end of --for; the error's status when the session fails
// for good (login refused, live-account guard, ...).
int run_watch(const Config& config, Result<ConnectResult> (*connect)(const Config& config),
              const command::Watch& args, ResultFormat format);

}  // namespace tessaline
