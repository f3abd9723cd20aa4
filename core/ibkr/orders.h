// Orders on TWS: the open-order listing, the cancel wait, order id parsing, and the order
// stream thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/update_channel.h"
#include "core/ibkr/client.h"
#include "core/model/records.h"

namespace tessaline {

class IbkrBroker;

// Every open order (with its latest status, when one came first) in arrival order. Never fails:
// a failure writes an "[ibkr]" line and yields an empty list.
std::vector<Order> fetch_ibkr_open_orders(tws::TwsClient& client);

// A signed 32-bit decimal: optional '+' or '-', then digits only.
std::optional<std::int32_t> parse_order_id(std::string_view text);

// Waits for the answer to a cancel: a Cancelled/ApiCancelled status or error 202 confirm it;
// any other error for the order is TWS's refusal and yields its text. The end of the stream,
// a time-out or an unexpected message also end the wait (as a confirmation).
std::optional<std::string> wait_for_cancel(tws::Subscription& answers,
                                           std::chrono::milliseconds timeout);

// The order stream thread's body.
void run_order_stream(UpdateSender sender, tws::Subscription updates,
                      std::shared_ptr<const IbkrBroker> broker, std::chrono::milliseconds idle);

// "{message} (TWS error {code})"
std::string tws_error_text(const tws::ErrorMessage& error);

}  // namespace tessaline
