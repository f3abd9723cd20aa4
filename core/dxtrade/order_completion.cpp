/*
 * Fills the fields of a pushed order that are still absent from other data of the same order or
 * message, turning raw times into text with timestamp_text. A field that is already set is never
 * overwritten.
 */
#include "core/dxtrade/order_completion.h"

#include "core/dxtrade/timestamp_text.h"

namespace tessaline {

void complete_order(Order& order, std::string_view account_id,
                    std::optional<std::string_view> first_instrument) {
    if (!order.account && !account_id.empty()) order.account.emplace(account_id);
    if (!order.instrument && first_instrument) order.instrument.emplace(*first_instrument);
    // A quantity of zero counts as a buy: only a negative quantity gives SELL.
    if (!order.side && order.quantity) order.side.emplace(*order.quantity < 0 ? "SELL" : "BUY");
    if (!order.tif) order.tif = order.timeInForce;
    if (!order.issueTime && order.createdTime) order.issueTime = timestamp_text(*order.createdTime);
    if (!order.transactionTime) {
        if (order.lastFillTime)
            order.transactionTime = timestamp_text(*order.lastFillTime);
        else if (order.modifiedTime)
            order.transactionTime = timestamp_text(*order.modifiedTime);
    }
}

}  // namespace tessaline
