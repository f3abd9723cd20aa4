/*
 * Checks, mints and requires client order ids. client_id_for and prepare_order keep a given id
 * once check_client_id passes it, or ask the broker for a new one. require_client_id is the
 * empty-only check made just before a request goes out.
 */
#include "core/broker/client_id.h"

#include <fmt/format.h>

namespace tessaline {

Result<void> check_client_id(std::string_view id) {
    // Emptiness is tested first, so an empty id gets this message and not the length or character
    // one.
    if (id.empty()) return tl::unexpected(BrokerError::config("the client order id is empty"));
    if (id.size() > k_max_client_id_length) {
        return tl::unexpected(BrokerError::config(
            fmt::format("the client order id is {} characters long, the most is {}", id.size(),
                        k_max_client_id_length)));
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto c = static_cast<unsigned char>(id[i]);
        // Only bytes 0x21 to 0x7E pass, which excludes space, control bytes and every byte of a
        // multi-byte UTF-8 character; the reported position is 1-based.
        if (c < 0x21 || c > 0x7E) {
            return tl::unexpected(BrokerError::config(fmt::format(
                "the client order id may hold only visible ASCII characters (no spaces); "
                "character {} is byte 0x{:02X}",
                i + 1, c)));
        }
    }
    return ok();
}

Result<std::string> client_id_for(const Broker& broker, const std::optional<std::string>& given) {
    if (!given) return broker.new_client_id();
    if (auto valid = check_client_id(*given); !valid) return tl::unexpected(valid.error());
    return *given;
}

Result<OrderRequest> prepare_order(const Broker& broker, OrderRequest order) {
    auto id = client_id_for(
        broker, order.client_id.empty() ? std::nullopt : std::optional(std::move(order.client_id)));
    if (!id) return tl::unexpected(id.error());
    // The moved-from field is refilled with the checked or minted id.
    order.client_id = std::move(*id);
    return order;
}

Result<void> require_client_id(std::string_view id, std::string_view what) {
    if (id.empty()) {
        return tl::unexpected(
            BrokerError::config(fmt::format("the {} has no client id: nothing was sent", what)));
    }
    return ok();
}

}  // namespace tessaline
