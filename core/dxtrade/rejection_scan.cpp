#include "core/dxtrade/rejection_scan.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "core/dxtrade/json_read.h"
#include "core/log/log.h"

namespace tessaline {
namespace {

// The value of `key` in an object (the last one when the key repeats, as a parsed map keeps).
std::optional<simdjson::dom::element> member(const simdjson::dom::object& object,
                                             std::string_view key) {
    std::optional<simdjson::dom::element> found;
    for (const simdjson::dom::key_value_pair m : object)
        if (m.key == key) found = m.value;
    return found;
}

// A member's text when it is a JSON string.
std::optional<std::string_view> string_member(const simdjson::dom::object& object,
                                              std::string_view key) {
    const auto value = member(object, key);
    std::string_view text;
    if (value && value->get_string().get(text) == simdjson::SUCCESS) return text;
    return std::nullopt;
}

// A parameter of an object reason: strings as they are, numbers and the rest as compact JSON.
void append_parameter(std::string& out, const simdjson::dom::element& value) {
    std::string_view text;
    if (value.get_string().get(text) == simdjson::SUCCESS)
        out.append(text);
    else
        json_read::append_compact(out, value);
}

// The reason's text: a string as it is; an object's "key", followed by its "parameters"
// (an array, or an object's values) comma-separated in parentheses when there are any.
// Empty when the reason is absent or null; nothing when it is of another shape.
std::optional<std::string> reason_text(const simdjson::dom::object& parameters) {
    const auto value = member(parameters, "rejectReason");
    if (!value || value->is_null()) return std::string();
    std::string_view text;
    if (value->get_string().get(text) == simdjson::SUCCESS) return std::string(text);
    simdjson::dom::object object;
    std::optional<std::string_view> key;
    if (value->get_object().get(object) == simdjson::SUCCESS) key = string_member(object, "key");
    if (!key || key->empty()) return std::nullopt;
    std::string reason(*key);
    std::vector<simdjson::dom::element> values;
    if (const auto listed = member(object, "parameters")) {
        simdjson::dom::array array;
        simdjson::dom::object map;
        if (listed->get_array().get(array) == simdjson::SUCCESS) {
            for (const simdjson::dom::element item : array) values.push_back(item);
        } else if (listed->get_object().get(map) == simdjson::SUCCESS) {
            for (const simdjson::dom::key_value_pair item : map) values.push_back(item.value);
        }
    }
    if (!values.empty()) {
        reason += " (";
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i > 0) reason += ", ";
            append_parameter(reason, values[i]);
        }
        reason += ")";
    }
    return reason;
}

}  // namespace

RejectionScan scan_rejections(const simdjson::dom::array& entries) {
    RejectionScan scan;
    for (const simdjson::dom::element entry : entries) {
        simdjson::dom::object object;
        if (entry.get_object().get(object) != simdjson::SUCCESS) continue;
        if (string_member(object, "messageCategory") != "TRADE_LOG") continue;
        // A replay of an old event, sent again on every connect: nothing new happened.
        if (const auto history = member(object, "historyMessage");
            history && history->is_bool() && history->get_bool().value_unsafe())
            continue;
        const auto parameters_value = member(object, "parametersTO");
        simdjson::dom::object parameters;
        if (!parameters_value ||
            parameters_value->get_object().get(parameters) != simdjson::SUCCESS)
            continue;
        if (string_member(parameters, "orderStatus") != "REJECTED") continue;
        const std::optional<std::string> reason = reason_text(parameters);
        if (!reason) scan.unreadable_reason = true;
        if (!reason || reason->empty()) continue;
        const std::string_view symbol = string_member(parameters, "symbol").value_or("");
        auto code = string_member(parameters, "orderKey");
        if (!code) code = string_member(parameters, "orderCode");
        write_stderr(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}\n", symbol, *reason));
        scan.rejections.push_back(
            OrderRejection{std::string(code.value_or("")), std::string(symbol), *reason});
    }
    return scan;
}

}  // namespace tessaline
