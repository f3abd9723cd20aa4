// `doctor`: checks the setup without logging in or trading and prints one line per check.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

// The back end's connect, for --snapshot.
using SnapshotConnect = std::function<Result<ConnectResult>(const Config&)>;

// Runs every check that applies to the back end (the configured one, or `broker` when the
// command line names it) and prints the results; with `snapshot`, and when no check failed, it
// then logs in through it and reports the snapshot's messages by type. Returns 0 when no check
// failed; otherwise 1, or under --json the exit status of the first failed check's cause.
int run_doctor(const std::optional<std::string>& config_path, std::optional<BrokerType> broker,
               ResultFormat format, const SnapshotConnect& snapshot = nullptr);

}  // namespace tessaline
