// IBKR quotes: the market data requests behind subscribe_quotes and the thread that turns their
// ticks into Price updates for the event stream.
//
// One market data stream per connection carries every request's messages to one quote thread.
// Live data is asked for first; a request that TWS ends because the account has no live
// subscription is asked again for delayed data (and so are all later ones). Each quote says
// whether its data is delayed, as the request's MARKET_DATA_TYPE or its tick types tell.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/broker/broker_error.h"
#include "core/broker/update_channel.h"
#include "core/ibkr/client.h"

namespace tessaline {

// Applies one tick or market data type message to the quote; false when it changed nothing the
// quote shows (other tick types, tick parameters). A price of -1 ("no value now") clears it; for
// the bid or ask it also withdraws the side (and its size), which the update then says.
bool apply_market_data(PriceUpdate& quote, const tws::Message& message);

// The quotes of one connection, shared by the broker (which subscribes and attaches the stream)
// and the quote thread (which applies what arrives). Every member is guarded by `mutex`.
struct IbkrQuoteBook {
    struct Entry {
        tws::Contract contract;
        PriceUpdate quote;
        // The market data type in force when the request went out.
        std::int32_t type = tws::market_data_type::k_live;
    };

    std::mutex mutex;
    // The requests in flight, by request id.
    std::map<std::int32_t, Entry> requests;
    // The market data type asked for: live until TWS says the account has no live data.
    std::int32_t requested_type = tws::market_data_type::k_live;
    // Whether the quote thread runs (it starts with the first subscription).
    bool running = false;
    // The event stream, once started; quotes before it are sent when it arrives.
    std::optional<UpdateSender> sink;
    // The account that ReadFailed updates name.
    std::string account;

    // Sends the quote to the stream, if there is one; a stream whose receiver is gone is dropped.
    void publish(const PriceUpdate& quote);
    // Sets the stream and sends it every quote known so far.
    void attach(UpdateSender sender);
    // Whether a request for the symbol is in flight.
    bool subscribed(const std::string& symbol) const;
};

// Resolves each symbol's contract and starts its market data request (the quote thread first,
// on `spawn`, when it does not run yet). Symbols already subscribed are skipped. A symbol TWS
// has no contract for fails the call, after the others are subscribed.
Result<void> subscribe_ibkr_quotes(const std::shared_ptr<IbkrQuoteBook>& book,
                                   const std::shared_ptr<tws::TwsClient>& client,
                                   const std::vector<std::string>& symbols,
                                   const std::function<bool(std::function<void()>)>& spawn);

}  // namespace tessaline
