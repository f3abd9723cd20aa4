// The `capture` command: it installs its recorder before it connects, so it takes no one-shot
// connection from the main flow; it connects like `status`, keeps the stream open, and writes
// what it saw, redacted, to an owner-only file.
#pragma once

#include <string>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

struct CaptureStart {
    const Config* config = nullptr;
    std::string back_end;  // "dxtrade", "ibkr"
    Result<ConnectResult> (*connect)(const Config& config) = nullptr;
    std::string connecting_line;
    command::Capture args;
};

int run_capture(const CaptureStart& start, ResultFormat format);

}  // namespace tessaline
