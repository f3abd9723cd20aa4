// The back ends a command can connect to: the name the command line and the configuration use,
// the name people read, and the connect.
#pragma once

#include <string>

#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

struct BackEnd {
    BrokerType type;
    const char* option_value;  // "dxtrade", "ibkr"
    const char* display_name;  // "DXtrade", "IBKR"
    Result<ConnectResult> (*connect)(const Config& config);
};

// The back end the -b option names exactly, or null.
const BackEnd* back_end_named(const std::string& option_value);
const BackEnd& back_end_of(BrokerType type);

}  // namespace tessaline
