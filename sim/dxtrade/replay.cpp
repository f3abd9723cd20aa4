/*
 * Reads a capture file line by line into queues of recorded HTTP answers and a list of push
 * channels in the order they opened. Each answer is queued twice: under method plus full target,
 * and under method plus the target without its query. The recorded_ maps keep what was loaded.
 * start_over copies them into the working maps that take drains, so a GET / resets the whole
 * replay. reply tries the exact target first, then the path without its query, and otherwise
 * answers 404. next_channel hands out the recorded channels in order, then empty ones.
 */
#include "sim/dxtrade/replay.h"

#include <fmt/format.h>
#include <simdjson.h>
#include <strings.h>

#include <fstream>
#include <sstream>

namespace tessaline::sim {
namespace {

using simdjson::dom::element;

std::string_view without_query(std::string_view target) {
    // With no '?', find returns npos and substr keeps the whole target; "/a?x=1" becomes "/a".
    return target.substr(0, target.find('?'));
}

std::string key_of(std::string_view method, std::string_view target) {
    return fmt::format("{} {}", method, target);
}

// Headers that describe the recorded transfer rather than the answer: the body is kept decoded
// and its length is set again when it is sent.
bool transfer_header(std::string_view name) {
    // The stored body is decoded text, and prepare_payload sets the length again on send, so
    // keeping a recorded gzip encoding or chunked transfer header would mislabel the body.
    for (const std::string_view skipped :
         {"content-length", "transfer-encoding", "content-encoding", "connection", "keep-alive",
          "date"}) {
        // Names are compared case-insensitively at equal length, so "Content-Length" matches but
        // "content-lengthx" does not.
        if (name.size() == skipped.size() &&
            strncasecmp(name.data(), skipped.data(), name.size()) == 0)
            return true;
    }
    return false;
}

std::string text_of(element value, std::string_view key) {
    std::string_view text;
    // A missing key and a non-string value both give an empty string, so callers cannot tell the
    // two apart.
    if (value[key].get_string().get(text) != simdjson::SUCCESS) return {};
    return std::string(text);
}

}  // namespace

std::optional<Replay> Replay::load(const std::string& path, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = fmt::format("cannot read {}", path);
        return std::nullopt;
    }
    Replay replay;
    simdjson::dom::parser parser;
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        // number counts every line, blank ones included, so error messages give the line's
        // position in the file.
        if (line.empty()) continue;
        element record;
        if (parser.parse(line).get(record) != simdjson::SUCCESS) {
            error = fmt::format("{} line {}: not JSON", path, number);
            return std::nullopt;
        }
        // The first line is the header and carries no answer. It must have format
        // "tessaline-capture" and version 1.
        if (number == 1) {
            std::int64_t version = 0;
            if (text_of(record, "format") != "tessaline-capture" ||
                record["version"].get_int64().get(version) != simdjson::SUCCESS || version != 1) {
                error = fmt::format("{} is not a tessaline capture of version 1", path);
                return std::nullopt;
            }
            continue;
        }
        const std::string kind = text_of(record, "kind");
        if (kind == "http") {
            RecordedAnswer answer;
            std::int64_t status = 0;
            // A record without a numeric status is a request that got no answer. It is still
            // queued, so it keeps its place in the order.
            if (record["status"].get_int64().get(status) == simdjson::SUCCESS) {
                answer.status = static_cast<unsigned>(status);
                answer.body = text_of(record, "body");
                simdjson::dom::array headers;
                if (record["headers"].get_array().get(headers) == simdjson::SUCCESS) {
                    for (const element header : headers) {
                        std::string_view name;
                        std::string_view value;
                        if (header.at(0).get_string().get(name) != simdjson::SUCCESS ||
                            header.at(1).get_string().get(value) != simdjson::SUCCESS)
                            continue;
                        if (!transfer_header(name))
                            answer.headers.emplace_back(std::string(name), std::string(value));
                    }
                }
            } else {
                answer.none = true;
            }
            const std::string method = text_of(record, "method");
            const std::string target = text_of(record, "path");
            // The answer is copied into the by-target queue and moved into the by-path queue, so
            // both keys see the same sequence. For example, GET /q?a=1 is queued under "GET
            // /q?a=1" and under "GET /q".
            replay.recorded_by_target_[key_of(method, target)].push_back(answer);
            replay.recorded_by_path_[key_of(method, without_query(target))].push_back(
                std::move(answer));
        } else if (kind == "push_open") {
            // push_in and push_closed records attach to the most recently opened channel. Any that
            // come before the first push_open are dropped.
            replay.channels_.emplace_back();
        } else if (kind == "push_in" && !replay.channels_.empty()) {
            replay.channels_.back().frames.push_back(text_of(record, "text"));
        } else if (kind == "push_closed" && !replay.channels_.empty()) {
            // Any closer other than "client", such as server or error, counts as ended by the
            // server.
            if (text_of(record, "by") != "client") replay.channels_.back().ended_by_server = true;
        }
    }
    // An empty file fails here. A file holding only the header passes, and its replay then answers
    // 404 to every request and gives only empty channels.
    if (number == 0) {
        error = fmt::format("{} is empty", path);
        return std::nullopt;
    }
    // This fills the working maps from the recorded ones before the first request arrives.
    replay.start_over();
    return replay;
}

void Replay::start_over() {
    by_target_ = recorded_by_target_;
    by_path_ = recorded_by_path_;
    opened_ = 0;
}

std::optional<RecordedAnswer> Replay::take(Answers& answers, const std::string& key) {
    const auto found = answers.find(key);
    if (found == answers.end() || found->second.empty()) return std::nullopt;
    RecordedAnswer answer = found->second.front();
    // The last answer is never popped, so it repeats for every later request with the same key.
    // With answers A and B queued, calls return A, then B, B, B.
    if (found->second.size() > 1) found->second.pop_front();
    return answer;
}

std::optional<HttpReply> Replay::reply(const HttpRequest& request) {
    const std::string_view method = request.method_string();
    const std::string_view target = request.target();
    // The reset happens before the lookup, so the login page itself is answered from fresh queues.
    // It also sets opened_ back to zero, so channels start again from the first.
    if (request.method() == http::verb::get && target == "/") start_over();
    auto answer = take(by_target_, key_of(method, target));
    if (!answer) answer = take(by_path_, key_of(method, without_query(target)));
    if (!answer) {
        return error_reply(http::status::not_found,
                           fmt::format("not in the capture: {} {}", method, target));
    }
    // nullopt tells the caller to close the connection instead of answering.
    if (answer->none) return std::nullopt;
    HttpReply reply;
    reply.response.result(static_cast<http::status>(answer->status));
    reply.response.version(11);
    for (const auto& [name, value] : answer->headers) reply.response.insert(name, value);
    reply.response.body() = std::move(answer->body);
    // This sets Content-Length from the body, standing in for the transfer headers dropped at
    // load.
    reply.response.prepare_payload();
    return reply;
}

RecordedChannel Replay::next_channel() {
    // Once the recorded channels run out, each call gives an empty channel with ended_by_server
    // false.
    if (opened_ >= channels_.size()) return {};
    return channels_[opened_++];
}

}  // namespace tessaline::sim
