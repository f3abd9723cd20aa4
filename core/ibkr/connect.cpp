#include "core/ibkr/connect.h"

namespace tessaline {

// Replaced by the real connect as the IBKR back end lands.
Result<ConnectResult> connect_ibkr(const Config&) {
    return tl::unexpected(BrokerError::config("the IBKR back end is not built yet"));
}

}  // namespace tessaline
