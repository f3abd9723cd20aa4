// A live session under a steady quote stream, and idle: tessaline-sim pushes 20,000 quote
// messages a second for 10 seconds across 50 symbols into a LiveSession connected to it over
// the loopback; the figures are the process's CPU time per update (the push reader and the
// session's thread: frame splitting, decoding, applying, publishing versions) beside a raw
// simdjson parse of messages of the same form, and whether the session kept up. The idle case
// measures the CPU an idle session uses over 30 seconds.
//   scripts/bench session_stream
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/resource.h>

#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "core/dxtrade/connect.h"
#include "core/session/live_session.h"
#include "tests/e2e/support/fixtures.h"

namespace tessaline {
namespace {

using namespace std::chrono_literals;
using e2e::support::SimServer;
using e2e::support::TempDir;
using e2e::support::write_scenario;

constexpr int k_symbols = 50;
constexpr int k_rate = 20000;  // messages a second
constexpr int k_seconds = 10;

std::vector<std::string> symbols() {
    std::vector<std::string> out;
    for (int i = 0; i < k_symbols; ++i) out.push_back(fmt::format("SYM{:02}", i));
    return out;
}

// The simulator's stream message for `index` (same members, same number forms).
std::string quote_message(const std::vector<std::string>& names, std::size_t index) {
    const std::size_t symbol = index % names.size();
    const long long bid = 10000 + 1000 * static_cast<long long>(symbol) +
                          static_cast<long long>((index / names.size()) % 50);
    const auto price = [](long long cents) {
        return fmt::format("{}.{:02}", cents / 100, cents % 100);
    };
    return fmt::format(
        R"({{"type":"QUOTE","body":[{{"symbol":"{}","bid":{},"ask":{},"markPrice":{},"date":{}}}]}})",
        names[symbol], price(bid), price(bid + 2), price(bid + 1),
        1765929600000LL + static_cast<long long>(index));
}

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

Config sim_config(const SimServer& sim) {
    Config config;
    config.broker.broker_type = BrokerType::Dxtrade;
    config.broker.base_url = sim.base_url();
    config.broker.runtime_username = "demo";
    config.broker.runtime_password = "demo-password-2024";
    return config;
}

std::string names_json(const std::vector<std::string>& names) {
    std::string out = "[";
    for (const auto& name : names) out += (out.size() > 1 ? ",\"" : "\"") + name + "\"";
    return out + "]";
}

bool came_up(const LiveSession& session) {
    return session.wait_until(
        [](const ConnectionState& s, const AccountState&) {
            return std::holds_alternative<conn::Live>(s);
        },
        30s);
}

void SteadyQuoteStream(benchmark::State& state) {
    const auto names = symbols();
    const std::size_t total = static_cast<std::size_t>(k_rate) * k_seconds;
    for (auto _ : state) {
        TempDir dir;
        SimServer sim(write_scenario(dir, "trading.json",
                                     fmt::format(R"({{"push": {{"quote_stream_count": {},
                                                 "quote_stream_interval_us": {},
                                                 "quote_stream_symbols": {}}}}})",
                                                 total, 1000000 / k_rate, names_json(names))),
                      dir);
        const Config config = sim_config(sim);
        // From before the connect: the stream starts with the push channel.
        const double cpu_start = process_cpu_seconds();
        const auto wall_start = std::chrono::steady_clock::now();
        LiveSession session([&] { return connect_dxtrade(config); });
        session.start();
        if (!came_up(session)) {
            state.SkipWithError("the session did not come up");
            return;
        }
        const auto live_at = std::chrono::steady_clock::now();
        (void)session.subscribe_quotes(names);
        const auto version_start = session.state().version;
        // The stream's last message carries the last date.
        const std::int64_t last_date = 1765929600000LL + static_cast<std::int64_t>(total) - 1;
        const bool done = session.wait_until(
            [&](const ConnectionState&, const AccountState& s) {
                for (const auto& [symbol, quote] : s.quotes) {
                    if (quote.time && *quote.time == last_date) return true;
                }
                return false;
            },
            std::chrono::seconds(k_seconds * 3));
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        const double cpu = process_cpu_seconds() - cpu_start;
        // The stream began with the push channel, before the connect was over: ending within
        // the stream's own 10 s of the session going live means nothing piled up.
        const double live_to_last =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - live_at).count();
        const auto versions = session.state().version - version_start;
        const auto held = session.state().state->quotes.size();
        session.stop();
        if (!done) {
            state.SkipWithError("the last quote never arrived: the session fell behind");
            return;
        }
        state.counters["updates"] = static_cast<double>(total);
        state.counters["wall_s"] = wall;
        state.counters["connect_s"] = wall - live_to_last;
        state.counters["live_to_last_quote_s"] = live_to_last;
        state.counters["cpu_s"] = cpu;
        state.counters["cpu_share_of_core"] = cpu / wall;
        state.counters["cpu_us_per_update"] = cpu * 1e6 / static_cast<double>(total);
        state.counters["versions_published"] = static_cast<double>(versions);
        state.counters["symbols_held"] = static_cast<double>(held);
    }

    // The raw parse of the same number of messages of the same form, in this process.
    std::vector<simdjson::padded_string> messages;
    for (std::size_t i = 0; i < 1000; ++i) messages.emplace_back(quote_message(names, i));
    simdjson::dom::parser parser;
    const double parse_start = thread_cpu_seconds();
    std::size_t parsed = 0;
    for (std::size_t round = 0; round < total / messages.size(); ++round) {
        for (const auto& message : messages) {
            simdjson::dom::element root;
            if (parser.parse(message).get(root) == simdjson::SUCCESS) ++parsed;
        }
    }
    benchmark::DoNotOptimize(parsed);
    const double parse_cpu = thread_cpu_seconds() - parse_start;
    state.counters["raw_parse_us_per_message"] = parse_cpu * 1e6 / static_cast<double>(total);
}
BENCHMARK(SteadyQuoteStream)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void IdleSession(benchmark::State& state) {
    for (auto _ : state) {
        TempDir dir;
        SimServer sim(write_scenario(dir, "trading.json", "{}"), dir);
        const Config config = sim_config(sim);
        LiveSession session([&] { return connect_dxtrade(config); });
        session.start();
        if (!came_up(session)) {
            state.SkipWithError("the session did not come up");
            return;
        }
        std::this_thread::sleep_for(1s);  // the snapshot's work is over
        const double cpu_start = process_cpu_seconds();
        std::this_thread::sleep_for(30s);
        const double cpu = process_cpu_seconds() - cpu_start;
        const bool live = std::holds_alternative<conn::Live>(session.connection());
        session.stop();
        state.counters["cpu_share_of_core_pct"] = cpu / 30.0 * 100.0;
        state.counters["still_live"] = live ? 1 : 0;
    }
}
BENCHMARK(IdleSession)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace tessaline

BENCHMARK_MAIN();
