#include "core/dxtrade/rejection_scan.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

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

}  // namespace

std::vector<OrderRejection> scan_rejections(const simdjson::dom::array& entries) {
    std::vector<OrderRejection> rejections;
    for (const simdjson::dom::element entry : entries) {
        simdjson::dom::object object;
        if (entry.get_object().get(object) != simdjson::SUCCESS) continue;
        if (string_member(object, "messageCategory") != "TRADE_LOG") continue;
        const auto parameters_value = member(object, "parametersTO");
        simdjson::dom::object parameters;
        if (!parameters_value ||
            parameters_value->get_object().get(parameters) != simdjson::SUCCESS)
            continue;
        if (string_member(parameters, "orderStatus") != "REJECTED") continue;
        const std::string_view reason = string_member(parameters, "rejectReason").value_or("");
        if (reason.empty()) continue;
        const std::string_view symbol = string_member(parameters, "symbol").value_or("");
        auto code = string_member(parameters, "orderKey");
        if (!code) code = string_member(parameters, "orderCode");
        write_stderr(fmt::format("[ws] ORDER REJECTED: symbol={} reason={}\n", symbol, reason));
        rejections.push_back(OrderRejection{std::string(code.value_or("")), std::string(symbol),
                                            std::string(reason)});
    }
    return rejections;
}

}  // namespace tessaline
