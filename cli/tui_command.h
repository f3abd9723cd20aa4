// The `tui` command: the terminal view over a live session. Unlike the other commands it does
// not take the one-shot connection; it keeps its own session connected while it runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

struct TuiStart {
    const Config* config = nullptr;
    std::filesystem::path config_path;  // the audit log lives beside it
    std::string back_end;               // "DXtrade", "IBKR"
    Result<ConnectResult> (*connect)(const Config& config) = nullptr;
    std::optional<std::string> symbol;
};

// The exit status. On a build without curses (Windows) an error line and 1.
int run_tui(const TuiStart& start);

}  // namespace tessaline
