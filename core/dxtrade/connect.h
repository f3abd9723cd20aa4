// The DXtrade connect: log in, open the push channel, collect the first snapshot, select the
// account, and hand back the broker and the stream starter.
#pragma once

#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

Result<ConnectResult> connect_dxtrade(const Config& config);

}  // namespace tessaline
