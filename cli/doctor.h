// `doctor`: checks the setup without logging in or trading and prints one line per check.
#pragma once

#include <optional>
#include <string>

#include "cli/exit_status.h"
#include "core/config/config.h"

namespace tessaline {

// Runs every check that applies to the back end (the configured one, or `broker` when the
// command line names it) and prints the results. Returns 0 when no check failed; otherwise 1,
// or under --json the exit status of the first failed check's cause.
int run_doctor(const std::optional<std::string>& config_path, std::optional<BrokerType> broker,
               ResultFormat format);

}  // namespace tessaline
