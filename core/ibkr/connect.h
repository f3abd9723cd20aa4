// The IBKR connect: reach TWS / IB Gateway, choose the account, collect the first snapshot.
#pragma once

#include "core/broker/broker.h"
#include "core/config/config.h"

namespace tessaline {

namespace tws {
struct ClientOptions;
}
struct IbkrStreamTiming;

Result<ConnectResult> connect_ibkr(const Config& config);

// The same with the client's time-outs and the stream threads' pacing given (for tests).
Result<ConnectResult> connect_ibkr(const Config& config, const tws::ClientOptions& options,
                                   const IbkrStreamTiming& timing);

}  // namespace tessaline
