// Order history at scale: a year of an active account pushed as ORDERS messages, through the
// whole path of `order-history` (frame split, push decoding, the update channel, each batch
// written into the listing as it arrives, the sort and the output), beside simdjson's raw parse of
// the same bytes and jq's extraction of the same orders to CSV. Every phase runs in a child process
// of its own so its CPU time and peak memory (getrusage of the child) are its alone. The "decode"
// phase is the floor of the command's path: the frames split and decoded into updates on one
// thread, each message's records dropped at once (no channel, rows, sort or output). The "format"
// phase decodes the orders first and then times only the rows of each format and its sort and
// output, in the same child.
//
//   order_history_bench [--orders N] [--per-message N] [--no-jq] [--dir DIR] [--keep]
//                       [--repeat N] [--only parse,decode,table,csv,json,format,jq]
#include <fmt/format.h>
#include <simdjson.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "cli/history_format.h"
#include "core/broker/update_channel.h"
#include "core/dxtrade/frame_decode.h"

namespace {

using namespace tessaline;
namespace fs = std::filesystem;

struct Options {
    std::size_t orders = 1'000'000;
    std::size_t per_message = 50;
    bool jq = true;
    fs::path dir;
    // Reuse the generated files found in `dir` (made by an earlier run with the same counts) and
    // leave them there, for repeated runs of one phase.
    bool keep = false;
    // Rounds of the parse, decode, table, CSV and JSON phases; each one's least CPU time is
    // reported.
    std::size_t repeat = 1;
    // Phases to run; empty runs all of them (jq unless --no-jq).
    std::vector<std::string> only;

    bool runs(std::string_view phase) const {
        if (only.empty()) return phase != "jq" || jq;
        return std::find(only.begin(), only.end(), phase) != only.end();
    }
};

constexpr std::string_view k_phases[] = {"parse", "decode", "table", "csv", "json", "format", "jq"};

constexpr const char* k_symbols[] = {"AAPL", "MSFT", "TSLA", "NVDA", "AMZN", "META",  "GOOGL",
                                     "SPY",  "QQQ",  "AMD",  "INTC", "NFLX", "BRK.B", "JPM",
                                     "GME",  "PLTR", "SOFI", "F",    "BAC",  "XOM"};
constexpr const char* k_types[] = {"LIMIT", "MARKET", "STOP", "STOP_LIMIT"};
constexpr const char* k_statuses[] = {"COMPLETED", "CANCELED",  "REJECTED",
                                      "EXPIRED",   "COMPLETED", "COMPLETED"};
constexpr const char* k_tifs[] = {"DAY", "GTC", "DAY", "IOC"};

// One order as the server sends it in an ORDERS message (about 800 bytes).
void append_order(std::string& out, std::size_t i, long long step_ms, std::mt19937_64& random) {
    const char* symbol = k_symbols[random() % std::size(k_symbols)];
    const char* type = k_types[random() % std::size(k_types)];
    const char* status = k_statuses[random() % std::size(k_statuses)];
    const char* tif = k_tifs[random() % std::size(k_tifs)];
    const bool sell = random() % 2 == 0;
    const long quantity = static_cast<long>(1 + random() % 500);
    const double price = 5.0 + static_cast<double>(random() % 60000) / 100.0;
    const bool filled = std::strcmp(status, "COMPLETED") == 0;
    // A year of trading: orders spread over 365 days from 2024-01-01, not quite in time order.
    const long long created = 1704067200000LL + static_cast<long long>(i) * step_ms +
                              static_cast<long long>(random() % 600'000);
    const long long modified = created + static_cast<long long>(random() % 3'600'000);
    const long long chain = 52'000'000 + static_cast<long long>(i);
    fmt::format_to(
        std::back_inserter(out),
        R"({{"account":"1058813","orderId":"{0}","orderCode":"TSL-{0}","version":{1},)"
        R"("clientOrderId":"gwt-uid-{2}-7c9e6679-7425-40de-944b-e07fc1f90ae7","actionCode":"NEW",)"
        R"("legCount":1,"type":"{3}","status":"{4}","finalStatus":true,"timeInForce":"{5}",)"
        R"("legs":[{{"instrument":"{6}","positionEffect":"OPENING","price":{7:.2f},"legRatio":1.0,)"
        R"("quantity":{8}.0,"filledQuantity":{9}.0,"remainingQuantity":{10}.0,)"
        R"("averagePrice":{11:.4f}}}],"orderChainId":"{0}","quantity":{12},"limitPrice":{7:.2f},)"
        R"("averagePrice":{11:.4f},"filledQuantity":{9}.0,"remainingQuantity":{10}.0,)"
        R"("instruments":{{"{6}":{{"symbol":"{6}","type":"STOCK","currency":"USD"}}}},)"
        R"("createdTime":{13},"modifiedTime":{14}{15}}})",
        chain, 1 + random() % 4, 1000 + random() % 9000, type, status, tif, symbol, price, quantity,
        filled ? quantity : 0, filled ? 0 : quantity, filled ? price - 0.0123 : 0.0,
        sell ? -quantity : quantity, created, modified,
        filled ? fmt::format(R"(,"lastFillTime":{})", modified) : std::string());
}

// The frames file holds each WebSocket message as an 8-byte length and the text; the jq file
// holds the same envelopes, one per line.
std::size_t generate(const Options& options, const fs::path& frames_path, const fs::path& jq_path) {
    std::FILE* frames = std::fopen(frames_path.c_str(), "wb");
    std::FILE* jq = std::fopen(jq_path.c_str(), "wb");
    std::mt19937_64 random(20240310);
    std::size_t json_bytes = 0;
    const long long step_ms =
        31'536'000'000LL / static_cast<long long>(std::max<std::size_t>(options.orders, 1));
    std::string body;
    for (std::size_t first = 0; first < options.orders; first += options.per_message) {
        body.assign(R"({"type":"ORDERS","accountId":"1058813","body":[)");
        const std::size_t last = std::min(options.orders, first + options.per_message);
        for (std::size_t i = first; i < last; ++i) {
            if (i != first) body.push_back(',');
            append_order(body, i, step_ms, random);
        }
        body.append("]}");
        json_bytes += body.size();
        // The server frames each message as "{length}|{message}" (all ASCII here).
        const std::string frame = fmt::format("{}|{}", body.size(), body);
        const std::uint64_t size = frame.size();
        std::fwrite(&size, sizeof size, 1, frames);
        std::fwrite(frame.data(), 1, frame.size(), frames);
        std::fwrite(body.data(), 1, body.size(), jq);
        std::fputc('\n', jq);
    }
    std::fclose(frames);
    std::fclose(jq);
    return json_bytes;
}

// Calls fn(frame) for every frame of the file, one frame in memory at a time.
void for_each_frame(const fs::path& path, const std::function<void(std::string&&)>& fn) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    std::uint64_t size = 0;
    while (std::fread(&size, sizeof size, 1, file) == 1) {
        std::string frame(size, '\0');
        if (std::fread(frame.data(), 1, size, file) != size) break;
        fn(std::move(frame));
    }
    std::fclose(file);
}

struct Measure {
    double cpu_seconds = 0;
    double wall_seconds = 0;
    long peak_kib = 0;
    int status = 0;
};

// Runs `child` in a forked process (stdout to /dev/null) and measures it.
Measure run_child(const std::function<int()>& child) {
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        const int status = child();
        std::fflush(stdout);
        _exit(status);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    Measure m;
    m.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    m.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                    usage.ru_stime.tv_usec / 1e6;
    m.peak_kib = usage.ru_maxrss;
    m.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return m;
}

// simdjson parsing every message of every frame (the length prefix skipped), nothing kept.
int raw_parse(const fs::path& frames) {
    simdjson::dom::parser parser;
    std::size_t elements = 0;
    for_each_frame(frames, [&](std::string&& frame) {
        const std::string_view text(frame);
        const std::string_view json = text.substr(text.find('|') + 1);
        simdjson::dom::element root;
        if (parser.parse(json.data(), json.size()).get(root) == simdjson::SUCCESS) ++elements;
    });
    return elements == 0 ? 1 : 0;
}

// Splits and decodes every frame of the file as the push reader does, handing each update to
// `use` on this thread.
template <typename Use>
void decode_frames(const fs::path& frames, Use&& use) {
    for_each_frame(frames, [&](std::string&& frame) {
        decode_frame(frame, [&](PushEvent&& event) {
            for (auto& update : to_updates(std::move(event))) use(std::move(update));
        });
    });
}

// The frames decoded into updates on this thread, each message's updates dropped at once.
int decode_only(const fs::path& frames) {
    std::size_t orders = 0;
    decode_frames(frames, [&](StreamUpdate&& update) {
        if (const auto* batch = std::get_if<update::Orders>(&update))
            orders += batch->orders.size();
    });
    return orders == 0 ? 1 : 0;
}

// What order-history does with the same frames as they arrive: the reader thread splits and
// decodes them and sends the updates over the channel; the main thread hands each batch of
// orders to `take`.
template <typename Take>
void collect(const fs::path& frames, Take&& take) {
    auto [sender, receiver] = make_update_channel();
    std::thread reader([&frames, sender = std::move(sender)] {
        decode_frames(frames, [&](StreamUpdate&& update) { sender.send(std::move(update)); });
    });
    while (true) {
        auto update = receiver.recv();
        if (!update) break;
        if (auto* orders = std::get_if<update::Orders>(&*update)) take(std::move(orders->orders));
    }
    reader.join();
}

void to_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// The whole command: each batch written into the listing as it arrives and released, then the
// sort and the output.
int pipeline(const fs::path& frames, HistoryFormat format) {
    HistoryListing listing(format);
    collect(frames, [&](std::vector<Order>&& orders) { listing.add(orders); });
    listing.write(to_stdout);
    return listing.size() == 0 ? 1 : 0;
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Collects the orders (not measured), then measures for each format the rows written into a
// listing and the sort with the output, and writes one result line each to `report_fd` (the
// child's own stdout goes to /dev/null).
int format_phases(const fs::path& frames, int report_fd) {
    std::vector<std::vector<Order>> batches;
    collect(frames, [&](std::vector<Order>&& orders) { batches.push_back(std::move(orders)); });
    std::string lines;
    const auto measure = [&](const std::string& name, const std::function<void()>& step) {
        const double cpu = process_cpu_seconds();
        const auto wall = std::chrono::steady_clock::now();
        step();
        const double wall_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        lines += fmt::format("  {:<26} {:>9.3f} {:>9.3f}\n", name, process_cpu_seconds() - cpu,
                             wall_seconds);
    };
    const struct {
        const char* name;
        HistoryFormat format;
    } formats[] = {{"table", HistoryFormat::Table},
                   {"csv", HistoryFormat::Csv},
                   {"json", HistoryFormat::Json}};
    for (const auto& f : formats) {
        HistoryListing listing(f.format);
        measure(fmt::format("{} rows", f.name), [&] {
            for (const auto& batch : batches) listing.add(batch);
        });
        measure(fmt::format("{} sort + write", f.name), [&] { listing.write(to_stdout); });
    }
    std::fflush(stdout);
    if (write(report_fd, lines.data(), lines.size()) < 0) return 1;
    return batches.empty() ? 1 : 0;
}

int run_jq(const fs::path& input) {
    // The same columns as the CSV output, computed from the same wire fields.
    const char* program =
        R"(.body[] | [((.lastFillTime // .modifiedTime // .createdTime) / 1000 | floor | todate),)"
        R"( (.instrument // (.instruments | keys | first)), (if .quantity < 0 then "SELL" else "BUY" end),)"
        R"( .type, .status, .quantity, .limitPrice, .averagePrice, .filledQuantity,)"
        R"( (.tif // .timeInForce), .orderChainId] | @csv)";
    execlp("jq", "jq", "-r", program, input.c_str(), static_cast<char*>(nullptr));
    return 127;
}

void report(const char* name, const Measure& m, double raw_cpu, std::size_t json_bytes) {
    fmt::print("{:<28} {:>9.2f} {:>9.2f} {:>10.1f} {:>9.2f} {:>8.2f}{}\n", name, m.cpu_seconds,
               m.wall_seconds, m.peak_kib / 1024.0, raw_cpu > 0 ? m.cpu_seconds / raw_cpu : 0.0,
               static_cast<double>(m.peak_kib) * 1024.0 / static_cast<double>(json_bytes),
               m.status == 0 ? "" : fmt::format("  (exit {})", m.status));
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool arguments_ok = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--orders" && i + 1 < argc) {
            options.orders = std::stoul(argv[++i]);
        } else if (arg == "--per-message" && i + 1 < argc) {
            options.per_message = std::stoul(argv[++i]);
        } else if (arg == "--repeat" && i + 1 < argc) {
            options.repeat = std::max<std::size_t>(1, std::stoul(argv[++i]));
        } else if (arg == "--keep") {
            options.keep = true;
        } else if (arg == "--no-jq") {
            options.jq = false;
        } else if (arg == "--dir" && i + 1 < argc) {
            options.dir = argv[++i];
        } else if (arg == "--only" && i + 1 < argc) {
            std::string_view list = argv[++i];
            while (!list.empty()) {
                const std::size_t comma = std::min(list.find(','), list.size());
                options.only.emplace_back(list.substr(0, comma));
                list.remove_prefix(std::min(comma + 1, list.size()));
            }
        } else {
            arguments_ok = false;
        }
        const bool known_phases =
            std::all_of(options.only.begin(), options.only.end(), [](const std::string& phase) {
                return std::find(std::begin(k_phases), std::end(k_phases), phase) !=
                       std::end(k_phases);
            });
        if (!arguments_ok || !known_phases) {
            fmt::print(stderr,
                       "usage: order_history_bench [--orders N] [--per-message N] [--no-jq] "
                       "[--dir DIR] [--keep] [--repeat N] [--only "
                       "parse,decode,table,csv,json,format,jq]\n");
            return 2;
        }
    }
    // A directory of this run's own, so that runs at the same time do not share files.
    const bool own_dir = options.dir.empty();
    if (own_dir) {
        options.dir = fs::temp_directory_path() / fmt::format("order_history_bench-{}", getpid());
    }
    fs::create_directories(options.dir);
    const fs::path frames = options.dir / "frames.bin";
    const fs::path jq_input = options.dir / "orders.jsonl";

    const fs::path made =
        options.dir / fmt::format("made-{}-{}", options.orders, options.per_message);
    std::size_t json_bytes = 0;
    if (options.keep && fs::exists(made) && fs::exists(frames) && fs::exists(jq_input)) {
        json_bytes = static_cast<std::size_t>(fs::file_size(jq_input) - fs::file_size(made));
    } else {
        json_bytes = generate(options, frames, jq_input);
        if (options.keep) {
            // One byte per message, the line breaks of the jq file, so the JSON size can be
            // read back from the sizes alone.
            const std::size_t messages =
                (options.orders + options.per_message - 1) / options.per_message;
            std::FILE* marker = std::fopen(made.c_str(), "wb");
            for (std::size_t i = 0; i < messages; ++i) std::fputc('\n', marker);
            std::fclose(marker);
        }
    }
    fmt::print("{} orders, {} per ORDERS message, {:.1f} MiB of JSON ({:.0f} bytes per order)\n",
               options.orders, options.per_message, json_bytes / 1048576.0,
               static_cast<double>(json_bytes) / static_cast<double>(options.orders));
    fmt::print("{:<28} {:>9} {:>9} {:>10} {:>9} {:>8}\n", "phase", "cpu s", "wall s", "peak MiB",
               "x parse", "x json");

    // The parse and the three formats in turn, `repeat` rounds, each phase's run with the least
    // CPU time kept: this machine's speed drifts, and a drift only ever adds time.
    const struct {
        const char* phase;
        const char* name;
        std::function<int()> run;
    } phases[] = {
        {"parse", "simdjson raw parse", [&] { return raw_parse(frames); }},
        {"decode", "decode only (one thread)", [&] { return decode_only(frames); }},
        {"table", "order-history -o table", [&] { return pipeline(frames, HistoryFormat::Table); }},
        {"csv", "order-history -o csv", [&] { return pipeline(frames, HistoryFormat::Csv); }},
        {"json", "order-history -o json", [&] { return pipeline(frames, HistoryFormat::Json); }},
    };
    std::vector<std::optional<Measure>> best(std::size(phases));
    for (std::size_t round = 0; round < options.repeat; ++round) {
        for (std::size_t i = 0; i < std::size(phases); ++i) {
            if (!options.runs(phases[i].phase)) continue;
            const Measure m = run_child(phases[i].run);
            if (!best[i] || m.cpu_seconds < best[i]->cpu_seconds) best[i] = m;
        }
    }
    const double parse_cpu = best[0] ? best[0]->cpu_seconds : 0.0;
    for (std::size_t i = 0; i < std::size(phases); ++i) {
        if (best[i]) report(phases[i].name, *best[i], parse_cpu, json_bytes);
    }
    if (options.runs("format")) {
        // The child's lines come back through a pipe (they fit in its buffer).
        int fds[2];
        if (pipe(fds) != 0) return 1;
        const Measure m = run_child([&] { return format_phases(frames, fds[1]); });
        close(fds[1]);
        report("decode + 3 formats", m, parse_cpu, json_bytes);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
            std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout);
        }
        close(fds[0]);
    }
    if (options.runs("jq")) {
        const Measure jq = run_child([&] { return run_jq(jq_input); });
        report("jq -r ... | @csv", jq, parse_cpu, json_bytes);
    }
    if (options.keep && !own_dir) return 0;
    fs::remove(frames);
    fs::remove(jq_input);
    fs::remove(made);
    if (own_dir) fs::remove(options.dir);
    return 0;
}
