// Push decoding on realistic frames: split + decode + apply to an account state, beside a raw
// simdjson DOM parse of the same message bytes in the same run.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>

#include <ctime>
#include <string>
#include <vector>

#include "core/dxtrade/collect.h"
#include "core/state/account_state.h"

namespace tessaline {
namespace {

// Concatenates messages the way the server glues them: "{length}|{message}" runs (ASCII only
// here, so bytes equal UTF-16 units).
std::string glue(const std::vector<std::string>& messages) {
    // Each message is prefixed with its byte length and a bar, with nothing between runs. For
    // example, "{}" becomes "2|{}".
    std::string frame;
    for (const std::string& m : messages) frame += fmt::format("{}|{}", m.size(), m);
    return frame;
}

const char* const k_symbols[] = {"AAPL", "MSFT", "NVDA", "TSLA", "AMZN", "META", "GOOGL", "AMD"};

// Every fourth order (i % 4 == 0) is COMPLETED, final and fully filled; the rest are WORKING with
// everything remaining. The price cycles through 50 values from 100.25 to 124.75 in 0.5 steps. Odd
// i gives quantity 100 and even i gives -100. Creation times are one second apart.
std::string orders_message(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        const char* symbol = k_symbols[i % 8];
        const long long created = 1714555800000LL + i * 1000LL;
        if (i) body += ',';
        body += fmt::format(
            R"({{"account":"ACC-100234","orderId":{id},"orderCode":"OC{id}","version":{v},)"
            R"("clientOrderId":"web-{id}-a7c3e1","actionCode":"NEW","legCount":1,"type":"LIMIT",)"
            R"("instrument":"{sym}","status":"{status}","finalStatus":{fin},)"
            R"("tif":"DAY","legs":[{{"instrument":"{sym}","positionEffect":"OPEN","price":{px},)"
            R"("legRatio":1,"quantity":{qty},"filledQuantity":{fq},"remainingQuantity":{rq},)"
            R"("averagePrice":{px}}}],"orderChainId":"{id}","quantity":{sq},"limitPrice":{px},)"
            R"("averagePrice":{px},"filledQuantity":{fq},"remainingQuantity":{rq},)"
            R"("timeInForce":"DAY","instruments":{{"{sym}":{iid}}},"createdTime":{ct},)"
            R"("modifiedTime":{mt},"lastFillTime":{mt}}})",
            fmt::arg("id", 5000000 + i), fmt::arg("v", 1 + i % 3), fmt::arg("sym", symbol),
            fmt::arg("status", i % 4 ? "WORKING" : "COMPLETED"),
            fmt::arg("fin", i % 4 ? "false" : "true"), fmt::arg("px", 100.25 + (i % 50) * 0.5),
            fmt::arg("qty", 100 + i % 7), fmt::arg("fq", i % 4 ? 0 : 100 + i % 7),
            fmt::arg("rq", i % 4 ? 100 + i % 7 : 0), fmt::arg("sq", i % 2 ? 100 : -100),
            fmt::arg("iid", 1000 + i % 8), fmt::arg("ct", created), fmt::arg("mt", created + 500));
    }
    return R"({"type":"ORDERS","accountId":"ACC-100234","body":[)" + body + "]}";
}

// The quantity sign alternates, with a magnitude of 100 + i. Every position has a take-profit
// object and a null stop-loss.
std::string positions_message(int count) {
    std::string body;
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        body += fmt::format(
            R"({{"uid":"pos-{i}","accountId":"ACC-100234","positionKey":{{"instrumentId":{iid},)"
            R"("positionCode":"{sym}"}},"quantity":{q},"cost":{c},"costBasis":{c},"openCost":{c},)"
            R"("marginRate":0.25,"time":1714555800000,"modifiedTime":1714555860000,)"
            R"("userLogin":"trader1","takeProfit":{{"price":{tp},"enabled":true}},"stopLoss":null}})",
            fmt::arg("i", i), fmt::arg("iid", 1000 + i), fmt::arg("sym", k_symbols[i % 8]),
            fmt::arg("q", (i % 2 ? 1 : -1) * (100 + i)), fmt::arg("c", 10000.5 + i),
            fmt::arg("tp", 120.5 + i));
    }
    return R"({"type":"POSITIONS","accountId":"ACC-100234","body":[)" + body + "]}";
}

// Message i holds i % 4 + 1 quotes, so i = 5 holds two. The bid drifts with i % 97 and rises by 1
// for each further quote in the message.
std::vector<std::string> quote_messages(int count) {
    std::vector<std::string> messages;
    for (int i = 0; i < count; ++i) {
        std::string body;
        for (int k = 0; k <= i % 4; ++k) {
            if (k) body += ',';
            const double bid = 100.0 + (i % 97) * 0.01 + k;
            body += fmt::format(R"({{"symbol":"{}","bid":{},"ask":{},"markPrice":{},"date":{}}})",
                                k_symbols[(i + k) % 8], bid, bid + 0.02, bid + 0.01,
                                1714555800000LL + i);
        }
        messages.push_back(R"({"type":"QUOTE","body":[)" + body + "]}");
    }
    return messages;
}

// frame is the glued wire text that apply_frame decodes. messages are the same messages kept
// apart, for the raw parse and the item count.
struct Workload {
    std::string frame;
    std::vector<std::string> messages;
};

// orders_message is deterministic, so both calls yield identical text. The orders and positions
// workloads are one message each, while the quote workload packs 500 messages into one frame.
Workload orders_workload() { return {glue({orders_message(1000)}), {orders_message(1000)}}; }
Workload positions_workload() { return {glue({positions_message(200)}), {positions_message(200)}}; }
Workload quotes_workload() {
    auto messages = quote_messages(500);
    return {glue(messages), messages};
}

// Applies an Accounts update whose id matches the accountId in the ORDERS and POSITIONS messages,
// before any timing.
AccountState state_with_account() {
    AccountState state;
    AccountInfo account;
    account.id = "ACC-100234";
    state.apply(update::Accounts{{account}, account});
    return state;
}

// Bytes use the frame size, length prefixes included, for both decode and raw parse, so their
// rates share one denominator.
void report(benchmark::State& state, const Workload& w) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.frame.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * w.messages.size()));
}

// The same frame is applied to the same state in every iteration, so after the first pass it lands
// on state that already holds its data.
void decode_apply(benchmark::State& state, const Workload& w) {
    AccountState account = state_with_account();
    for (auto _ : state) {
        apply_frame(account, w.frame);
        benchmark::DoNotOptimize(account);
    }
    report(state, w);
}

// Padded copies are made once, outside timing, and one parser is reused for every message.
void raw_parse(benchmark::State& state, const Workload& w) {
    simdjson::dom::parser parser;
    std::vector<simdjson::padded_string> padded;
    for (const std::string& m : w.messages) padded.emplace_back(m);
    for (auto _ : state) {
        for (const simdjson::padded_string& p : padded) {
            simdjson::dom::element root;
            if (parser.parse(p).get(root)) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(root);
        }
    }
    report(state, w);
}

// Counts only this thread's CPU time, so time spent by other threads or while descheduled is left
// out.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Both in every iteration, one after the other, each timed on its own: a machine whose speed
// drifts (shared cores) slows both alike, so their ratio holds steady where two separate runs
// would not. Reports both speeds and decode + apply as a share of the raw parse speed.
void side_by_side(benchmark::State& state, const Workload& w) {
    AccountState account = state_with_account();
    simdjson::dom::parser parser;
    std::vector<simdjson::padded_string> padded;
    for (const std::string& m : w.messages) padded.emplace_back(m);
    double parse_seconds = 0;
    double decode_seconds = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (const simdjson::padded_string& p : padded) {
            simdjson::dom::element root;
            if (parser.parse(p).get(root)) state.SkipWithError("parse failed");
            benchmark::DoNotOptimize(root);
        }
        const double parsed = thread_cpu_seconds();
        // Decode and apply are timed right after the parse of the same iteration, each with its
        // own clock readings.
        apply_frame(account, w.frame);
        benchmark::DoNotOptimize(account);
        decode_seconds += thread_cpu_seconds() - parsed;
        parse_seconds += parsed - start;
    }
    // Both rates divide the same byte total, the frame size times the iterations.
    const double bytes =
        static_cast<double>(state.iterations()) * static_cast<double>(w.frame.size());
    state.counters["raw_parse_MBps"] = bytes / parse_seconds / 1e6;
    state.counters["decode_apply_MBps"] = bytes / decode_seconds / 1e6;
    state.counters["decode_apply_msgs_per_s"] = static_cast<double>(state.iterations()) *
                                                static_cast<double>(w.messages.size()) /
                                                decode_seconds;
    // Parse time over decode time equals decode speed as a fraction of parse speed. For example, a
    // parse of 1 s and a decode of 4 s gives 0.25.
    state.counters["share_of_raw_parse"] = parse_seconds / decode_seconds;
}

// Each wrapper builds its workload once, before the timed loop of its helper.
void BM_DecodeApply_Orders1000(benchmark::State& s) { decode_apply(s, orders_workload()); }
void BM_RawParse_Orders1000(benchmark::State& s) { raw_parse(s, orders_workload()); }
void BM_DecodeApply_Positions200(benchmark::State& s) { decode_apply(s, positions_workload()); }
void BM_RawParse_Positions200(benchmark::State& s) { raw_parse(s, positions_workload()); }
void BM_DecodeApply_QuoteBurst500(benchmark::State& s) { decode_apply(s, quotes_workload()); }
void BM_RawParse_QuoteBurst500(benchmark::State& s) { raw_parse(s, quotes_workload()); }

void BM_SideBySide_Orders1000(benchmark::State& s) { side_by_side(s, orders_workload()); }
void BM_SideBySide_Positions200(benchmark::State& s) { side_by_side(s, positions_workload()); }
void BM_SideBySide_QuoteBurst500(benchmark::State& s) { side_by_side(s, quotes_workload()); }

// The side-by-side runs come first, followed by each separate decode and parse pair.
BENCHMARK(BM_SideBySide_Orders1000);
BENCHMARK(BM_SideBySide_Positions200);
BENCHMARK(BM_SideBySide_QuoteBurst500);
BENCHMARK(BM_DecodeApply_Orders1000);
BENCHMARK(BM_RawParse_Orders1000);
BENCHMARK(BM_DecodeApply_Positions200);
BENCHMARK(BM_RawParse_Positions200);
BENCHMARK(BM_DecodeApply_QuoteBurst500);
BENCHMARK(BM_RawParse_QuoteBurst500);

}  // namespace
}  // namespace tessaline

BENCHMARK_MAIN();
