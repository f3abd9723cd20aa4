// The order-history listing (rows, then sort and output) on orders built in memory (no
// decoding), shaped like a year of an active account: one leg each, time stamps not quite in
// order.
#include <benchmark/benchmark.h>
#include <fmt/compile.h>
#include <fmt/format.h>

#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "cli/fixed_decimal.h"
#include "cli/history_format.h"

namespace {

using namespace tessaline;

constexpr const char* k_symbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "AMZN", "META",  "GOOGL",
                                     "SPY",  "QQQ",  "AMD",  "INTC", "NFLX", "BRK.B", "JPM"};
constexpr const char* k_types[] = {"LIMIT", "MARKET", "STOP", "STOP_LIMIT"};
constexpr const char* k_statuses[] = {"COMPLETED", "CANCELED", "REJECTED", "EXPIRED"};

// Converts epoch milliseconds to UTC text with whole seconds: integer division drops the
// milliseconds, so 1,500 ms becomes 1 second. The 20-character form fits the 32-byte buffer, and
// only the n bytes strftime reports are copied.
std::string utc_text(long long millis) {
    const std::time_t seconds = millis / 1000;
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return std::string(text, n);
}

// The fixed seed gives every run and size the same orders. Creation times spread count orders
// evenly over 31,536,000,000 ms (365 days) and add up to 600,000 ms of jitter. At 200,000 orders
// the step is 157,680 ms, so neighbours can swap places and the sort has work to do. At 1,000
// orders the step is 31,536,000 ms, so they stay in order.
std::vector<Order> make_orders(std::size_t count) {
    std::mt19937_64 random(7);
    std::vector<Order> orders;
    orders.reserve(count);
    const long long step_ms = 31'536'000'000LL / static_cast<long long>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const long long created = 1704067200000LL + static_cast<long long>(i) * step_ms +
                                  static_cast<long long>(random() % 600'000);
        // Quantity is 1 to 500; the price is 5.00 to 604.99 in cent steps (60,000 values divided
        // by 100, plus 5).
        const double quantity = static_cast<double>(1 + random() % 500);
        const double price = 5.0 + static_cast<double>(random() % 60000) / 100.0;
        const bool filled = random() % 2 == 0;
        Order o;
        o.account = "1058813";
        o.orderId = std::to_string(52'000'000 + i);
        o.orderCode = "TSL-" + *o.orderId;
        o.version = 2;
        o.clientOrderId = fmt::format("gwt-uid-{}-7c9e6679-7425-40de-944b-e07fc1f90ae7", i);
        o.actionCode = "NEW";
        o.legCount = 1;
        o.type = k_types[random() % std::size(k_types)];
        o.instrument = k_symbols[random() % std::size(k_symbols)];
        // Unfilled orders draw any of the four statuses, so about one in four of them is still
        // COMPLETED, with nothing filled.
        o.status = filled ? "COMPLETED" : k_statuses[random() % std::size(k_statuses)];
        o.finalStatus = true;
        o.side = random() % 2 == 0 ? "BUY" : "SELL";
        o.tif = "DAY";
        OrderLeg leg;
        leg.instrument = o.instrument;
        leg.positionEffect = "OPENING";
        leg.price = price;
        leg.legRatio = 1.0;
        leg.quantity = quantity;
        // A filled leg has its whole quantity filled at 0.0123 below the price; an unfilled one
        // keeps it all remaining with an average of zero.
        leg.filledQuantity = filled ? quantity : 0.0;
        leg.remainingQuantity = filled ? 0.0 : quantity;
        leg.averagePrice = filled ? price - 0.0123 : 0.0;
        o.legs = std::vector<OrderLeg>{leg};
        o.issueTime = utc_text(created);
        // The transaction time falls up to 3,600,000 ms (one hour) after the issue time.
        o.transactionTime = utc_text(created + static_cast<long long>(random() % 3'600'000));
        o.orderChainId = *o.orderId;
        // Sells carry a negative order quantity, while the leg keeps the positive one.
        o.quantity = *o.side == "SELL" ? -quantity : quantity;
        o.limitPrice = price;
        o.averagePrice = leg.averagePrice;
        o.filledQuantity = leg.filledQuantity;
        o.remainingQuantity = leg.remainingQuantity;
        o.timeInForce = "DAY";
        orders.push_back(std::move(o));
    }
    return orders;
}

// Built once per size: 10,000 orders stay in the caches, 200,000 do not.
const std::vector<Order>& orders(std::size_t count) {
    // Static, so each size is built once per process and shared by every benchmark and argument
    // set. Inserts into a std::map do not move existing nodes, so references returned earlier stay
    // valid.
    static std::map<std::size_t, std::vector<Order>> built;
    auto it = built.find(count);
    if (it == built.end()) it = built.emplace(count, make_orders(count)).first;
    return it->second;
}

// Items are iterations times orders. Bytes are taken as a total, not multiplied by iterations,
// because the write benchmark already sums them over all iterations.
void count_items(benchmark::State& state, std::size_t count, std::size_t bytes) {
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

// The rows written into a listing as the orders arrive.
void BM_ListingRows(benchmark::State& state) {
    // range(0) is one of the k_formats values, cast back to the enum; range(1) is the order count.
    const auto format = static_cast<HistoryFormat>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const std::vector<Order>& list = orders(count);
    for (auto _ : state) {
        HistoryListing listing(format);
        listing.add(list);
        benchmark::DoNotOptimize(listing.size());
        // Swapping in an empty listing while timing is paused keeps the release of the filled rows
        // out of the measurement. Only the empty listing is destroyed at the end of the loop body.
        state.PauseTiming();
        listing = HistoryListing(format);
        state.ResumeTiming();
    }
    count_items(state, count, 0);
}

// The sort and the output of a filled listing.
void BM_ListingWrite(benchmark::State& state) {
    const auto format = static_cast<HistoryFormat>(state.range(0));
    const auto count = static_cast<std::size_t>(state.range(1));
    const std::vector<Order>& list = orders(count);
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Filling the listing is untimed, so only write, the sort plus output, is measured. The
        // callback sums the text pieces over every iteration.
        state.PauseTiming();
        HistoryListing listing(format);
        listing.add(list);
        state.ResumeTiming();
        listing.write([&](std::string_view text) {
            bytes += text.size();
            benchmark::DoNotOptimize(text.data());
        });
        state.PauseTiming();
        listing = HistoryListing(format);
        state.ResumeTiming();
    }
    count_items(state, count, bytes);
}

// The four numbers of each CSV row (quantity, limit price, average price, filled quantity)
// written with the own fixed-decimal writer (0) or fmt's compiled formats (1), which write the
// same bytes.
template <int Decimals>
char* put_number(char* d, double value, bool compiled) {
    // Returns the pointer past the last byte written. The numbers are placed back to back with no
    // separator. For Decimals == 1 the "{:.4f}" line is never reached.
    if (!compiled) return write_fixed<Decimals>(d, value);
    if constexpr (Decimals == 1) return fmt::format_to(d, FMT_COMPILE("{:.1f}"), value);
    return fmt::format_to(d, FMT_COMPILE("{:.4f}"), value);
}

// Dereferences all four optionals, which make_orders sets on every order. The order of values is
// quantity (1 decimal), limit and average price (4), and filled quantity (1).
char* put_numbers(char* d, const Order& order, bool compiled) {
    d = put_number<1>(d, *order.quantity, compiled);
    d = put_number<4>(d, *order.limitPrice, compiled);
    d = put_number<4>(d, *order.averagePrice, compiled);
    return put_number<1>(d, *order.filledQuantity, compiled);
}

// Out of line so that callgrind can count it alone (--toggle-collect='*write_numbers*').
[[gnu::noinline]] char* write_numbers(char* d, const std::vector<Order>& list, bool compiled) {
    for (const Order& order : list) d = put_numbers(d, order, compiled);
    return d;
}

void BM_FixedDecimals(benchmark::State& state) {
    const bool compiled = state.range(0) != 0;
    const std::vector<Order>& list = orders(10'000);
    // Room for four numbers of at most k_max_fixed_size bytes per order, plus one spare. At 10,000
    // orders that is 40,001 times k_max_fixed_size.
    std::vector<char> buffer(list.size() * 4 * k_max_fixed_size + k_max_fixed_size);
    // Before any timing, each order's text from both writers is compared, and any difference marks
    // the run as failed.
    for (const Order& order : list) {
        char own[4 * k_max_fixed_size + k_max_fixed_size];
        char fmt_text[4 * k_max_fixed_size];
        const std::string_view a(own,
                                 static_cast<std::size_t>(put_numbers(own, order, false) - own));
        const std::string_view b(
            fmt_text, static_cast<std::size_t>(put_numbers(fmt_text, order, true) - fmt_text));
        if (a != b) state.SkipWithError("the two writers differ");
    }
    // Every iteration rewrites the same buffer from its start. ClobberMemory keeps the stores from
    // being dropped as unobserved.
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_numbers(buffer.data(), list, compiled));
        benchmark::ClobberMemory();
    }
    count_items(state, list.size(), 0);
}

// The enum values as integers, so ArgsProduct can cross them with the order counts.
const std::vector<std::int64_t> k_formats = {static_cast<std::int64_t>(HistoryFormat::Table),
                                             static_cast<std::int64_t>(HistoryFormat::Csv),
                                             static_cast<std::int64_t>(HistoryFormat::Json)};

// Three formats times three counts gives nine runs.
BENCHMARK(BM_ListingRows)
    ->ArgNames({"table0_csv1_json2", "orders"})
    ->ArgsProduct({k_formats, {1'000, 10'000, 200'000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListingWrite)
    ->ArgNames({"table0_csv1_json2", "orders"})
    ->ArgsProduct({k_formats, {1'000, 10'000, 200'000}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FixedDecimals)
    ->ArgName("own0_fmt_compile1")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
