// The IBKR connect: reach TWS / IB Gateway, choose the account, collect the first snapshot.
#pragma once

#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

Result<ConnectResult> connect_ibkr(const Config& config);

}  // namespace tessaline
