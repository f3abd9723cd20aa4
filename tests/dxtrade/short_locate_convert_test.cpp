/*
 * Checks how short locate records from the server become ShortLocateRequest values. Two
 * text-to-status mappings are tested, one for order states and one for update statuses. The test
 * then covers converting an order record, which always yields a request, and an update body, which
 * yields none without an id. Times are milliseconds since the epoch and render as UTC text to
 * whole seconds. Both conversions take the current time as a parameter, so k_now keeps every
 * result exact.
 */
#include "core/dxtrade/short_locate_convert.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

// Fixed clock value passed as now; k_now_text is how it renders.
constexpr std::int64_t k_now = 1714555800000;  // 2024-05-01T09:30:00Z
constexpr const char* k_now_text = "2024-05-01T09:30:00Z";

// Order states match exactly and case-sensitively. DECLINED, lowercase text and empty text all
// fall back to Pending.
TEST(ShortLocateConvert, OrderStateTable) {
    const std::pair<const char*, ShortLocateStatus> table[] = {
        {"PRICE_INQUIRED", ShortLocateStatus::Pending},
        {"LOCATE_OFFER_RECEIVED", ShortLocateStatus::Quoted},
        {"LOCATE_OFFER_ACCEPTED", ShortLocateStatus::Accepted},
        {"LOCATE_FILLED", ShortLocateStatus::Accepted},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"REJECTED", ShortLocateStatus::Failed},
        {"DECLINED", ShortLocateStatus::Pending},
        {"expired", ShortLocateStatus::Pending},
        {"", ShortLocateStatus::Pending},
    };
    for (const auto& [state, status] : table)
        EXPECT_EQ(status_from_order_state(state), status) << state;
}

// Several synonyms map to each status. Matching is exact and case-sensitive, and unknown text
// falls back to Pending, including LOCATE_FILLED, which only the order-state table knows.
TEST(ShortLocateConvert, UpdateStatusTable) {
    const std::pair<const char*, ShortLocateStatus> table[] = {
        {"PENDING", ShortLocateStatus::Pending},
        {"SUBMITTED", ShortLocateStatus::Pending},
        {"PROCESSING", ShortLocateStatus::Pending},
        {"QUOTED", ShortLocateStatus::Quoted},
        {"OFFER", ShortLocateStatus::Quoted},
        {"AVAILABLE", ShortLocateStatus::Quoted},
        {"ACCEPTED", ShortLocateStatus::Accepted},
        {"FILLED", ShortLocateStatus::Accepted},
        {"CONFIRMED", ShortLocateStatus::Accepted},
        {"DECLINED", ShortLocateStatus::Declined},
        {"REJECTED_BY_USER", ShortLocateStatus::Declined},
        {"EXPIRED", ShortLocateStatus::Expired},
        {"TIMEOUT", ShortLocateStatus::Expired},
        {"FAILED", ShortLocateStatus::Failed},
        {"REJECTED", ShortLocateStatus::Failed},
        {"ERROR", ShortLocateStatus::Failed},
        {"quoted", ShortLocateStatus::Pending},
        {"LOCATE_FILLED", ShortLocateStatus::Pending},
    };
    for (const auto& [text, status] : table)
        EXPECT_EQ(status_from_update_status(text), status) << text;
}

TEST(ShortLocateConvert, FromOrderWire) {
    // A record with only an order id gives the default request, with the id as decimal text and
    // created_at set to now.
    ShortLocateOrderWire bare;
    bare.orderId = 17;
    ShortLocateRequest expected;
    expected.id = "17";
    expected.created_at = k_now_text;
    EXPECT_EQ(short_locate_from_order(bare, k_now), expected);

    ShortLocateOrderWire quoted;
    quoted.orderId = -2;
    quoted.symbol = "GME";
    quoted.provider = "LOC";
    quoted.createdTime = 1000;
    quoted.state = "LOCATE_OFFER_RECEIVED";
    quoted.requestedQuantity = 300;
    quoted.offerQuantity = 200;
    quoted.offerPrice = 0.02;
    quoted.totalPrice = 4.0;
    // expiresIn is rendered as a time of its own, not added to createdTime or now: 61000 ms gives
    // 00:01:01.
    quoted.expiresIn = 61000;
    const ShortLocateRequest request = short_locate_from_order(quoted, k_now);
    // offerQuantity becomes the available quantity and offerPrice the rate per share. totalPrice
    // is kept as given, and requestedQuantity is kept separately.
    EXPECT_EQ(request, (ShortLocateRequest{"-2", "GME", "LOC", "1970-01-01T00:00:01Z",
                                           "1970-01-01T00:01:01Z", 200, 0.02, 4.0, 300,
                                           ShortLocateStatus::Quoted}));

    // An offer without an expiry still counts as a quote, with an empty expiry text.
    quoted.expiresIn = 0;
    EXPECT_EQ(short_locate_from_order(quoted, k_now).expires_at, "");
    // No offered quantity: no quote, whatever else is given; a zero creation time means now.
    quoted.offerQuantity = 0;
    // A zero offerQuantity makes expires_at nullopt rather than empty. A zero createdTime then
    // renders as k_now.
    quoted.createdTime = 0;
    const ShortLocateRequest unquoted = short_locate_from_order(quoted, k_now);
    EXPECT_EQ(unquoted.expires_at, std::nullopt);
    EXPECT_EQ(unquoted.created_at, k_now_text);
}

TEST(ShortLocateConvert, FromUpdateBody) {
    // A body with neither id nor requestId yields no request at all.
    EXPECT_EQ(short_locate_from_update(ShortLocateUpdateBody{}, k_now), std::nullopt);

    ShortLocateUpdateBody body;
    body.requestId = "r9";
    auto request = short_locate_from_update(body, k_now);
    ASSERT_TRUE(request.has_value());
    ShortLocateRequest expected;
    expected.id = "r9";
    expected.created_at = k_now_text;
    EXPECT_EQ(*request, expected);

    // id wins over requestId; requestedQuantity over quantity.
    body.id = "i1";
    body.quantity = 40;
    body.status = "FILLED";
    body.createdTime = 0;
    // In an update body a zero createdTime renders as the epoch itself, unlike an order record,
    // where zero means now.
    request = short_locate_from_update(body, k_now);
    EXPECT_EQ(request->id, "i1");
    EXPECT_EQ(request->requested_quantity, 40);
    EXPECT_EQ(request->status, ShortLocateStatus::Accepted);
    EXPECT_EQ(request->created_at, "1970-01-01T00:00:00Z");
    body.requestedQuantity = 30;
    EXPECT_EQ(short_locate_from_update(body, k_now)->requested_quantity, 30);

    // Quote fields need one of availableQuantity, rate, ratePerShare.
    body.totalCost = 9.0;
    body.expiresAt = "later";
    // totalCost and expiresAt alone do not make a quote, so expires_at stays nullopt.
    EXPECT_EQ(short_locate_from_update(body, k_now)->expires_at, std::nullopt);

    struct QuoteCase {
        std::optional<std::int64_t> available;
        std::optional<double> rate;
        std::optional<double> rate_per_share;
        std::optional<double> total;
        std::optional<std::string> expires_at;
        std::optional<std::int64_t> expiration_time;
        std::int64_t want_available;
        double want_rate;
        double want_total;
        std::string want_expires;
    };
    // Traced cases. A rate of 0.5 with no available quantity takes the requested 30 as available,
    // giving a total of 30 × 0.5 = 15.0. A ratePerShare of 0.25 wins over rate, giving 7.5, and
    // expiresAt text wins over expirationTime. A given totalCost is kept as is (9.0, not 10 ×
    // 0.25). A quote without any expiry has empty expiry text.
    const QuoteCase cases[] = {
        {100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 100, 0.0, 0.0,
         ""},
        {std::nullopt, 0.5, std::nullopt, std::nullopt, std::nullopt, 60000, 30, 0.5, 15.0,
         "1970-01-01T00:01:00Z"},
        {std::nullopt, 0.5, 0.25, std::nullopt, "x", 60000, 30, 0.25, 7.5, "x"},
        {10, std::nullopt, 0.25, 9.0, std::nullopt, std::nullopt, 10, 0.25, 9.0, ""},
    };
    for (const QuoteCase& c : cases) {
        ShortLocateUpdateBody quote;
        quote.id = "q";
        quote.requestedQuantity = 30;
        quote.availableQuantity = c.available;
        quote.rate = c.rate;
        quote.ratePerShare = c.rate_per_share;
        quote.totalCost = c.total;
        quote.expiresAt = c.expires_at;
        quote.expirationTime = c.expiration_time;
        const auto r = short_locate_from_update(quote, k_now);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->available_quantity, c.want_available);
        EXPECT_DOUBLE_EQ(r->rate_per_share, c.want_rate);
        EXPECT_DOUBLE_EQ(r->total_cost, c.want_total);
        EXPECT_EQ(r->expires_at, c.want_expires);
    }
}

}  // namespace
}  // namespace tessaline
