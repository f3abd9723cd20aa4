// Placeholder bodies for the REST operations until their real implementations land; every
// call fails plainly instead of pretending to succeed. The files that implement the
// operations replace this one.
#include "core/dxtrade/rest_operations.h"

namespace tessaline::dxtrade {
namespace {

// Every operation in this file fails with a configuration-kind BrokerError that names the
// operation, for example "place_order is not available in this build".
BrokerError not_built(std::string_view operation) {
    return BrokerError::config(std::string(operation) + " is not available in this build");
}

}  // namespace

// The arguments are ignored and nothing is sent, so a caller always receives the error and never a
// request id.
Result<std::string> place_order(const DxTradeSession&, const OrderRequest&) {
    return tl::unexpected(not_built("place_order"));
}
Result<std::string> cancel_order(const DxTradeSession&, const std::string&, const std::string&) {
    return tl::unexpected(not_built("cancel_order"));
}
Result<std::string> close_position(const DxTradeSession&, const std::string&, const std::string&) {
    return tl::unexpected(not_built("close_position"));
}
Result<std::vector<SymbolMatch>> search_symbols(const DxTradeSession&, const std::string&) {
    return tl::unexpected(not_built("search_symbols"));
}
Result<Instrument> instrument_info(const DxTradeSession&, const std::string&) {
    return tl::unexpected(not_built("instrument_info"));
}
// The subscription, history and short-locate operations fail in the same way, so no subscription
// or request is ever registered through them.
Unit subscribe_quotes(const DxTradeSession&, const std::vector<std::string>&) {
    return tl::unexpected(not_built("subscribe_quotes"));
}
Unit subscribe_depth(const DxTradeSession&, const std::vector<std::string>&,
                     const std::vector<std::string>&) {
    return tl::unexpected(not_built("subscribe_depth"));
}
Unit subscribe_time_and_sales(const DxTradeSession&, const std::vector<std::string>&,
                              const std::vector<std::string>&) {
    return tl::unexpected(not_built("subscribe_time_and_sales"));
}
Unit request_order_history(const DxTradeSession&, std::int64_t, std::int64_t) {
    return tl::unexpected(not_built("request_order_history"));
}
Unit request_short_locate(const DxTradeSession&, const std::string&, std::int64_t,
                          const std::string&) {
    return tl::unexpected(not_built("request_short_locate"));
}
Unit accept_short_locate(const DxTradeSession&, const std::string&) {
    return tl::unexpected(not_built("accept_short_locate"));
}
Unit decline_short_locate(const DxTradeSession&, const std::string&) {
    return tl::unexpected(not_built("decline_short_locate"));
}

}  // namespace tessaline::dxtrade
