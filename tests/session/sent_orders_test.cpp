// What the server's order list says about the orders a session sent.
#include <gtest/gtest.h>

#include "core/session/live_session.h"

namespace tessaline {
namespace {

Order listed(std::string order_id, std::optional<std::string> client_id) {
    Order order;
    order.orderId = std::move(order_id);
    order.clientOrderId = std::move(client_id);
    return order;
}

SentOrder sent(std::string client_id, SentOrderStatus status) {
    SentOrder order;
    order.client_id = std::move(client_id);
    order.status = status;
    if (status == SentOrderStatus::Unknown) order.detail = "HTTP error: outcome unknown";
    if (status == SentOrderStatus::Rejected) order.detail = "config error: refused";
    return order;
}

TEST(ReconcileSentOrders, TheOrderListDecidesWhatBecameOfEachOrder) {
    const std::vector<Order> server = {listed("9001", "c-1"), listed("9002", std::nullopt),
                                       listed("9003", "c-3"), listed("9004", "c-4")};
    struct Case {
        SentOrder order;
        SentOrderStatus status;
        std::optional<std::string> order_id;
    } cases[] = {
        // Listed under its client id: it exists, with the server's id.
        {sent("c-1", SentOrderStatus::Unknown), SentOrderStatus::Listed, "9001"},
        {sent("c-3", SentOrderStatus::Accepted), SentOrderStatus::Listed, "9003"},
        {sent("c-4", SentOrderStatus::Sending), SentOrderStatus::Listed, "9004"},
        // Not listed: nothing is known yet (it may have been filled, or never arrived).
        {sent("c-2", SentOrderStatus::Unknown), SentOrderStatus::Unknown, std::nullopt},
        // A refusal stands: the list cannot turn it into an order.
        {sent("c-3", SentOrderStatus::Rejected), SentOrderStatus::Rejected, std::nullopt},
    };
    std::vector<SentOrder> orders;
    for (const auto& c : cases) orders.push_back(c.order);
    EXPECT_EQ(reconcile_sent_orders(orders, server), 3u);
    for (std::size_t i = 0; i < orders.size(); ++i) {
        SCOPED_TRACE(orders[i].client_id);
        EXPECT_EQ(orders[i].status, cases[i].status);
        EXPECT_EQ(orders[i].order_id, cases[i].order_id);
        // The unknown outcome's error goes once the order is listed; a refusal's stays.
        EXPECT_EQ(orders[i].detail.empty(), cases[i].status == SentOrderStatus::Listed);
    }
    // Once listed, a later list changes nothing.
    EXPECT_EQ(reconcile_sent_orders(orders, server), 0u);
}

}  // namespace
}  // namespace tessaline
