#include "core/dxtrade/connect.h"

namespace tessaline {

// Replaced by the real connect sequence as the DXtrade back end lands.
Result<ConnectResult> connect_dxtrade(const Config&) {
    return tl::unexpected(BrokerError::config("the DXtrade back end is not built yet"));
}

}  // namespace tessaline
