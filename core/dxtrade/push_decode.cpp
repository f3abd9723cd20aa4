// decode_message: parse one push message with a reused per-thread parser, read its envelope and
// dispatch on its type.
#include "core/dxtrade/push_decode.h"

#include <simdjson.h>

#include <cstring>
#include <memory>

#include "core/dxtrade/push_envelope.h"

namespace tessaline {
namespace {

using simdjson::dom::element;

// Messages above this size are parsed with a parser of their own, so that one year of order
// history does not keep its buffers alive on the thread afterwards.
constexpr std::size_t k_reuse_limit = 16 * 1024 * 1024;

// One parser and one padded input buffer per thread, reused from message to message.
struct ParseBuffers {
    simdjson::dom::parser parser;
    std::unique_ptr<char[]> input;
    std::size_t capacity = 0;

    simdjson::simdjson_result<element> parse(std::string_view text) {
        const std::size_t needed = text.size() + simdjson::SIMDJSON_PADDING;
        if (capacity < needed) {
            input.reset(new char[needed]);
            capacity = needed;
        }
        std::memcpy(input.get(), text.data(), text.size());
        std::memset(input.get() + text.size(), 0, simdjson::SIMDJSON_PADDING);
        return parser.parse(input.get(), text.size(), false);
    }
};

// The envelope of a parsed message: an object with a string "type" and no repeated
// "type", "accountId" or "body".
std::optional<WsEnvelope> read_envelope(const element& root) {
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) return std::nullopt;
    WsEnvelope envelope;
    bool has_type = false;
    for (const simdjson::dom::key_value_pair member : object) {
        if (member.key == "type") {
            if (has_type || member.value.get_string().get(envelope.type) != simdjson::SUCCESS)
                return std::nullopt;
            has_type = true;
        } else if (member.key == "accountId") {
            if (envelope.account_id) return std::nullopt;
            envelope.account_id = member.value;
        } else if (member.key == "body") {
            if (envelope.body) return std::nullopt;
            envelope.body = member.value;
        }
    }
    if (!has_type) return std::nullopt;
    return envelope;
}

std::optional<PushEvent> decode_parsed(simdjson::simdjson_result<element> parsed,
                                       std::string* type) {
    element root;
    if (std::move(parsed).get(root) != simdjson::SUCCESS) return std::nullopt;
    const auto envelope = read_envelope(root);
    if (!envelope) return std::nullopt;
    if (type != nullptr) type->assign(envelope->type);
    return dispatch(*envelope);
}

std::optional<PushEvent> decode_with(std::string_view text, std::string* type) {
    if (text.size() > k_reuse_limit) {
        ParseBuffers own;
        return decode_parsed(own.parse(text), type);
    }
    thread_local ParseBuffers buffers;
    return decode_parsed(buffers.parse(text), type);
}

}  // namespace

std::optional<PushEvent> decode_message(std::string_view text) {
    return decode_with(text, nullptr);
}

std::optional<PushEvent> decode_message(std::string_view text, std::string& type) {
    return decode_with(text, &type);
}

}  // namespace tessaline
