// Config -> TOML text, in a fixed key order: theme and an empty hotkeys list at the top (plain
// values must come before any table), then [broker], [account], [tui] and one [[hotkeys]] table
// per binding.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "core/config/config.h"

namespace tessaline {

namespace {

// A TOML basic string.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{:04X}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// A TOML float: shortest round-trip form, always with a fraction or exponent so it does not
// read back as an integer.
std::string float_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

void put(std::string& out, std::string_view key, std::string_view value) {
    out += fmt::format("{} = {}\n", key, value);
}

}  // namespace

tl::expected<std::string, std::string> serialize_config(const Config& config) {
    constexpr auto k_max_integer =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (config.tui.refresh_ms > k_max_integer) {
        return tl::unexpected(
            fmt::format("tui.refresh_ms = {} does not fit a TOML integer", config.tui.refresh_ms));
    }
    if (config.tui.max_quote_age_ms.value_or(0) > k_max_integer) {
        return tl::unexpected(fmt::format("tui.max_quote_age_ms = {} does not fit a TOML integer",
                                          *config.tui.max_quote_age_ms));
    }

    std::string out;
    if (config.theme) put(out, "theme", quoted(*config.theme));
    // Without this line an empty list would read back as the default bindings.
    if (config.hotkeys.empty()) put(out, "hotkeys", "[]");
    if (!out.empty()) out += '\n';

    const BrokerConfig& broker = config.broker;
    out += "[broker]\n";
    put(out, "broker_type", broker.broker_type == BrokerType::Ibkr ? "\"ibkr\"" : "\"dxtrade\"");
    put(out, "base_url", quoted(broker.base_url));
    if (broker.gateway_address) put(out, "gateway_address", quoted(*broker.gateway_address));
    if (broker.client_id) put(out, "client_id", std::to_string(*broker.client_id));

    out += "\n[account]\n";
    if (config.account.id) put(out, "id", quoted(*config.account.id));
    put(out, "allow_live", config.account.allow_live ? "true" : "false");

    out += "\n[tui]\n";
    put(out, "refresh_ms", std::to_string(config.tui.refresh_ms));
    if (config.tui.debug_log) put(out, "debug_log", quoted(*config.tui.debug_log));
    // The order limits only when the file had them: a file without them is rewritten as before.
    const TuiConfig& tui = config.tui;
    if (tui.max_order_quantity) put(out, "max_order_quantity", float_text(*tui.max_order_quantity));
    if (tui.max_order_notional) put(out, "max_order_notional", float_text(*tui.max_order_notional));
    if (tui.max_price_deviation) {
        put(out, "max_price_deviation", float_text(*tui.max_price_deviation));
    }
    if (tui.max_quote_age_ms) put(out, "max_quote_age_ms", std::to_string(*tui.max_quote_age_ms));

    for (const HotkeyBinding& binding : config.hotkeys) {
        out += "\n[[hotkeys]]\n";
        put(out, "key", quoted(binding.key));
        put(out, "action", quoted(binding.action));
        if (binding.quantity) put(out, "quantity", float_text(*binding.quantity));
        if (binding.price_offset) put(out, "price_offset", float_text(*binding.price_offset));
    }
    return out;
}

}  // namespace tessaline
