// Client order ids: the one place an order entering the core gets its id, the check of an id a
// user gives, and the check every layer below makes that an order carries one.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/broker/broker.h"

namespace tessaline {

// The longest client id a user may give: both back ends carry it as it is (DXtrade's requestId,
// TWS's orderRef), and the ids they make themselves are shorter.
inline constexpr std::size_t k_max_client_id_length = 64;

// Nothing, or a ConfigError saying why `id` cannot travel as a client id: empty, longer than
// k_max_client_id_length, or anything but visible ASCII (no space or control character).
Result<void> check_client_id(std::string_view id);

// `given` when it passes check_client_id, unchanged; a fresh id of the broker's form when absent.
Result<std::string> client_id_for(const Broker& broker, const std::optional<std::string>& given);

// The order with its client id: a given one checked and kept, an empty one minted. Every order
// that enters the core passes here before it goes to a broker. A user's text that may be empty
// goes through client_id_for (or check_client_id) instead, which refuses it.
Result<OrderRequest> prepare_order(const Broker& broker, OrderRequest order);

// For the layers below the entry point: a ConfigError when `id` is empty ("the order has no
// client id: nothing was sent", with `what` in place of "order").
Result<void> require_client_id(std::string_view id, std::string_view what);

}  // namespace tessaline
