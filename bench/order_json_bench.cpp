// Writing orders as JSON: the order history prints up to a million of them in one run.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/model/order_json.h"

namespace {

// Only i varies the ids, codes, chain id and price (187.25 + i × 0.01, so i = 999 gives 197.24).
// Every order is a fully filled one-leg buy.
tessaline::Order sample_order(int i) {
    tessaline::Order o;
    o.account = "ACC-1001";
    o.orderId = std::to_string(100000 + i);
    o.orderCode = "OC" + std::to_string(i);
    o.version = 3;
    o.clientOrderId = "web-" + std::to_string(i);
    o.actionCode = "NEW";
    o.legCount = 1;
    o.type = "LIMIT";
    o.instrument = "AAPL";
    o.status = "COMPLETED";
    o.finalStatus = true;
    o.side = "BUY";
    o.tif = "DAY";
    tessaline::OrderLeg leg;
    leg.instrument = "AAPL";
    leg.positionEffect = "OPEN";
    leg.price = 187.25 + i * 0.01;
    leg.legRatio = 1.0;
    leg.quantity = 100.0;
    leg.filledQuantity = 100.0;
    leg.remainingQuantity = 0.0;
    leg.averagePrice = 187.2433;
    o.legs = std::vector<tessaline::OrderLeg>{leg};
    o.issueTime = "2024-05-01T13:30:00Z";
    o.transactionTime = "2024-05-01T13:30:01Z";
    o.orderChainId = "chain-" + std::to_string(i);
    o.quantity = 100.0;
    o.limitPrice = 187.25 + i * 0.01;
    o.averagePrice = 187.2433;
    o.filledQuantity = 100.0;
    o.remainingQuantity = 0.0;
    o.timeInForce = "DAY";
    return o;
}

// The 1,000 orders are built before timing, so each iteration only serializes. A nonzero range(0)
// selects Pretty output.
void BM_OrdersToJsonArray(benchmark::State& state) {
    const auto pretty = state.range(0) != 0;
    std::vector<tessaline::Order> orders;
    for (int i = 0; i < 1000; ++i) orders.push_back(sample_order(i));
    std::string out;
    for (auto _ : state) {
        // The same string is reused, so each iteration writes one fresh array of 1,000 orders.
        out.clear();
        tessaline::JsonWriter w(out, pretty ? tessaline::JsonWriter::Style::Pretty
                                            : tessaline::JsonWriter::Style::Compact);
        w.begin_array();
        for (const auto& o : orders) tessaline::write_order_json(w, o);
        w.end_array();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(orders.size()));
    // Uses the last iteration's output size, which is the same every time because the input never
    // changes.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(out.size()));
}
// Arg 0 is compact and Arg 1 is pretty.
BENCHMARK(BM_OrdersToJsonArray)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
