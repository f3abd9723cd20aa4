/*
 * Appends one JSON object per line to the record file, each starting with a sequence number and a
 * kind tag, followed by that kind's own members. Each public method formats its members as text
 * and hands them to write_entry, which stamps the sequence number and writes the line under the
 * mutex. With an empty path or a failed open, file_ stays null and every method returns at once,
 * so recording is switched off rather than being fatal.
 */
#include "sim/dxtrade/recorder.h"

#include <fmt/format.h>

#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

// A failed open only prints a warning, and the simulator keeps running without recording.
Recorder::Recorder(const std::string& path) {
    if (path.empty()) return;
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        fmt::print(stderr, "tessaline-sim: cannot open record file {}\n", path);
    }
}

Recorder::~Recorder() {
    if (file_ != nullptr) std::fclose(file_);
}

void Recorder::write_entry(std::string_view kind, const std::string& members) {
    if (file_ == nullptr) return;
    // The lock covers both the seq increment and the write, so seq values in the file rise without
    // duplicates even when callers run concurrently. The null check above runs outside the lock
    // because file_ is set only in the constructor.
    const std::lock_guard lock(mutex_);
    // Doubled braces are literal braces in fmt. For example, seq 3 with kind http gives
    // {"seq":3,"kind":"http",...} followed by a newline.
    const std::string line =
        fmt::format("{{\"seq\":{},\"kind\":{},{}}}\n", ++seq_, json_quote(kind), members);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing after each line lets a reader see whole entries while the process is still running.
    std::fflush(file_);
}

void Recorder::http_request(std::uint64_t conn, std::string_view method, std::string_view target,
                            const std::vector<std::pair<std::string, std::string>>& headers,
                            std::string_view body) {
    // Returning early skips formatting the members when recording is off.
    if (file_ == nullptr) return;
    write_entry("http", fmt::format("\"conn\":{},\"method\":{},\"target\":{},\"headers\":{},"
                                    "\"body\":{}",
                                    conn, json_quote(method), json_quote(target),
                                    json_pairs(headers), json_quote(body)));
}

void Recorder::ws_open(std::uint64_t conn, std::uint64_t channel, std::string_view session,
                       std::string_view target,
                       const std::vector<std::pair<std::string, std::string>>& headers) {
    if (file_ == nullptr) return;
    write_entry("ws_open", fmt::format("\"conn\":{},\"channel\":{},\"session\":{},\"target\":{},"
                                       "\"headers\":{}",
                                       conn, channel, json_quote(session), json_quote(target),
                                       json_pairs(headers)));
}

void Recorder::ws_message(std::uint64_t conn, std::uint64_t channel, bool text,
                          std::string_view data) {
    if (file_ == nullptr) return;
    write_entry(
        text ? "ws_text" : "ws_binary",
        fmt::format("\"conn\":{},\"channel\":{},\"data\":{}", conn, channel, json_quote(data)));
}

void Recorder::ws_closed(std::uint64_t conn, std::uint64_t channel, std::string_view by,
                         std::optional<int> code, std::string_view reason) {
    if (file_ == nullptr) return;
    // A missing close code is written as JSON null rather than as a number.
    write_entry(
        "ws_closed",
        fmt::format("\"conn\":{},\"channel\":{},\"by\":{},\"code\":{},\"reason\":{}", conn, channel,
                    json_quote(by), code ? std::to_string(*code) : std::string("null"),
                    json_quote(reason)));
}

}  // namespace tessaline::sim
