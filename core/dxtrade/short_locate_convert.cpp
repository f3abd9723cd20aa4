/*
 * Turns the two shapes of short-locate push data into ShortLocateRequest records.
 * short_locate_from_order maps a SHORT_LOCATE_ORDER entry whose fields are plain values and
 * translates its "state"; short_locate_from_update maps an update body whose fields are all
 * optional, falling back member by member, and translates its "status". Both use now_ms only when
 * the creation time is missing. Both fill the quote fields only when the body shows an offer. Any
 * state or status text not listed, including a differently cased one, maps to Pending.
 */
#include "core/dxtrade/short_locate_convert.h"

#include <string>
#include <utility>

#include "core/dxtrade/timestamp_text.h"

namespace tessaline {

ShortLocateStatus status_from_order_state(std::string_view state) {
    if (state == "LOCATE_OFFER_RECEIVED") return ShortLocateStatus::Quoted;
    if (state == "LOCATE_OFFER_ACCEPTED" || state == "LOCATE_FILLED")
        return ShortLocateStatus::Accepted;
    if (state == "EXPIRED") return ShortLocateStatus::Expired;
    if (state == "REJECTED") return ShortLocateStatus::Failed;
    // PRICE_INQUIRED and anything unknown.
    return ShortLocateStatus::Pending;
}

ShortLocateStatus status_from_update_status(std::string_view status) {
    if (status == "QUOTED" || status == "OFFER" || status == "AVAILABLE")
        return ShortLocateStatus::Quoted;
    if (status == "ACCEPTED" || status == "FILLED" || status == "CONFIRMED")
        return ShortLocateStatus::Accepted;
    if (status == "DECLINED" || status == "REJECTED_BY_USER") return ShortLocateStatus::Declined;
    if (status == "EXPIRED" || status == "TIMEOUT") return ShortLocateStatus::Expired;
    if (status == "FAILED" || status == "REJECTED" || status == "ERROR")
        return ShortLocateStatus::Failed;
    // PENDING, SUBMITTED, PROCESSING and anything unknown.
    return ShortLocateStatus::Pending;
}

ShortLocateRequest short_locate_from_order(ShortLocateOrderWire order, std::int64_t now_ms) {
    ShortLocateRequest request;
    // The numeric order id becomes decimal text, e.g. 42 gives "42".
    request.id = std::to_string(order.orderId);
    request.symbol = std::move(order.symbol);
    request.destination = std::move(order.provider);
    // A createdTime of zero or less counts as missing and the current time is used instead.
    request.created_at = timestamp_text(order.createdTime > 0 ? order.createdTime : now_ms);
    request.requested_quantity = order.requestedQuantity;
    request.status = status_from_order_state(order.state);
    // Only an offered quantity makes a quote.
    if (order.offerQuantity > 0) {
        // Without an offer these fields keep the values a default-constructed request gives them.
        request.available_quantity = order.offerQuantity;
        request.rate_per_share = order.offerPrice;
        request.total_cost = order.totalPrice;
        // expiresIn is formatted as an absolute millisecond time stamp; zero or less gives the
        // empty text.
        request.expires_at = order.expiresIn > 0 ? timestamp_text(order.expiresIn) : std::string();
    }
    return request;
}

std::optional<ShortLocateRequest> short_locate_from_update(ShortLocateUpdateBody body,
                                                           std::int64_t now_ms) {
    // A reference to whichever optional is set, "id" first; the move below takes the text out of
    // the body. E.g. no "id" and requestId "R7" gives the id "R7".
    std::optional<std::string>& id = body.id ? body.id : body.requestId;
    if (!id) return std::nullopt;
    ShortLocateRequest request;
    request.id = std::move(*id);
    request.symbol = std::move(body.symbol).value_or(std::string());
    request.destination = std::move(body.destination).value_or(std::string());
    request.created_at = timestamp_text(body.createdTime.value_or(now_ms));
    // requestedQuantity wins over quantity; when both are missing the quantity is 0.
    request.requested_quantity = body.requestedQuantity.value_or(body.quantity.value_or(0));
    request.status =
        body.status ? status_from_update_status(*body.status) : ShortLocateStatus::Pending;
    // Any of the three quote numbers makes a quote.
    if (body.availableQuantity || body.rate || body.ratePerShare) {
        // ratePerShare before rate; when only availableQuantity is present the rate is 0.0.
        request.rate_per_share = body.ratePerShare.value_or(body.rate.value_or(0.0));
        // Without availableQuantity the whole requested quantity is taken as available.
        request.available_quantity = body.availableQuantity.value_or(request.requested_quantity);
        // When totalCost is missing it is computed, e.g. 100 shares at 0.05 give 5.0.
        request.total_cost = body.totalCost.value_or(
            static_cast<double>(request.available_quantity) * request.rate_per_share);
        // expiresAt text is used as it arrives, without reformatting; expirationTime is a
        // millisecond count and is formatted.
        if (body.expiresAt)
            request.expires_at = std::move(body.expiresAt);
        else if (body.expirationTime)
            request.expires_at = timestamp_text(*body.expirationTime);
        else
            request.expires_at = std::string();
    }
    return request;
}

}  // namespace tessaline
