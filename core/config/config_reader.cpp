// TOML text -> Config. toml++ reports syntax errors and repeated keys; the checks here cover
// required keys and value types, each error naming the key and where it is.
#include <fmt/format.h>
#include <toml++/toml.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "core/config/config.h"

namespace tessaline {

namespace {

using Error = tl::unexpected<std::string>;

std::string position(const toml::node& node) {
    const auto& begin = node.source().begin;
    if (begin.line == 0) return {};
    return fmt::format(" (line {}, column {})", begin.line, begin.column);
}

// Each name carries its article, so messages read "expected a string, found an integer".
// node_type::none falls through to "nothing".
const char* type_name(const toml::node& node) {
    switch (node.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// Example: `client_id = "7"` in the broker table gives "invalid type for `broker.client_id`:
// expected a 32-bit signed integer, found a string", followed by the value's position.
Error wrong_type(std::string_view key, const char* expected, const toml::node& node) {
    return Error(fmt::format("invalid type for `{}`: expected {}, found {}{}", key, expected,
                             type_name(node), position(node)));
}

// Reads the fields of one table; `prefix` names the table in messages ("broker.", "hotkeys[0].").
class TableReader {
  public:
    // Holds a reference to the table, so the reader must not outlive it.
    TableReader(const toml::table& table, std::string prefix)
        : table_(table), prefix_(std::move(prefix)) {}

    // Has three outcomes: an absent key gives an empty optional, a string gives its value, and any
    // other type is an error.
    tl::expected<std::optional<std::string>, std::string> string(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::nullopt;
        if (const auto* value = node->as_string()) return value->get();
        return wrong_type(name(key), "a string", *node);
    }

    // Turns absence into a "missing key" error. Its position is the table's, since a missing key
    // has no node.
    tl::expected<std::string, std::string> required_string(std::string_view key) const {
        auto value = string(key);
        if (!value) return Error(value.error());
        if (!*value) return Error(missing(key));
        return std::move(**value);
    }

    tl::expected<std::optional<bool>, std::string> boolean(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::nullopt;
        if (const auto* value = node->as_boolean()) return value->get();
        return wrong_type(name(key), "a boolean", *node);
    }

    // Integer or float, as a double.
    tl::expected<std::optional<double>, std::string> number(std::string_view key) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::nullopt;
        if (const auto* value = node->as_floating_point()) return value->get();
        if (const auto* value = node->as_integer()) return static_cast<double>(value->get());
        return wrong_type(name(key), "a number", *node);
    }

    // min and max are inclusive. A float such as 5.0 is a wrong type, not an out-of-range value.
    // `what` describes the expectation in both messages.
    tl::expected<std::optional<std::int64_t>, std::string> integer_in(std::string_view key,
                                                                      std::int64_t min,
                                                                      std::int64_t max,
                                                                      const char* what) const {
        const toml::node* node = table_.get(key);
        if (node == nullptr) return std::nullopt;
        const auto* value = node->as_integer();
        if (value == nullptr) return wrong_type(name(key), what, *node);
        if (value->get() < min || value->get() > max) {
            return Error(fmt::format("invalid value for `{}`: {} is not {}{}", name(key),
                                     value->get(), what, position(*node)));
        }
        return value->get();
    }

    // A finite number above zero and at most `max`.
    tl::expected<std::optional<double>, std::string> positive_number(std::string_view key,
                                                                     double max) const {
        // Errors and absence pass through unchanged.
        auto value = number(key);
        if (!value || !*value) return value;
        const double v = **value;
        // The test is written negated so that NaN fails, since every comparison with NaN is false.
        // Infinity fails too, because it is above any finite max.
        if (!(v > 0 && v <= max)) {
            return Error(fmt::format(
                "invalid value for `{}`: {} is not a number above 0{}{}", name(key), v,
                max < std::numeric_limits<double>::max() ? fmt::format(" and at most {}", max)
                                                         : std::string(),
                position(*table_.get(key))));
        }
        return value;
    }

    std::string name(std::string_view key) const { return prefix_ + std::string(key); }

    std::string missing(std::string_view key) const {
        return fmt::format("missing key `{}`{}", name(key), position(table_));
    }

  private:
    const toml::table& table_;
    std::string prefix_;
};

// Unwraps a reader result into `target` or returns its error from the enclosing function.
#define TESSALINE_READ(target, expression)                     \
    do {                                                       \
        auto read_result_ = (expression);                      \
        if (!read_result_) return Error(read_result_.error()); \
        (target) = std::move(*read_result_);                   \
    } while (false)

// The broker table is required, as is base_url. An absent broker_type leaves BrokerConfig's
// default in place.
tl::expected<BrokerConfig, std::string> read_broker(const toml::table& root) {
    const toml::node* node = root.get("broker");
    if (node == nullptr) return Error("missing table `broker`");
    const toml::table* table = node->as_table();
    if (table == nullptr) return wrong_type("broker", "a table", *node);
    const TableReader reader(*table, "broker.");

    BrokerConfig broker;
    std::optional<std::string> type;
    TESSALINE_READ(type, reader.string("broker_type"));
    if (type) {
        // The match is exact and case-sensitive: "IBKR" is rejected.
        if (*type == "dxtrade") {
            broker.broker_type = BrokerType::Dxtrade;
        } else if (*type == "ibkr") {
            broker.broker_type = BrokerType::Ibkr;
        } else {
            return Error(fmt::format(
                "invalid value for `broker.broker_type`: \"{}\", expected \"dxtrade\" or "
                "\"ibkr\"{}",
                *type, position(*table->get("broker_type"))));
        }
    }
    TESSALINE_READ(broker.base_url, reader.required_string("base_url"));
    TESSALINE_READ(broker.gateway_address, reader.string("gateway_address"));
    std::optional<std::int64_t> client_id;
    TESSALINE_READ(
        client_id,
        reader.integer_in("client_id", std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max(), "a 32-bit signed integer"));
    // The range check above keeps this narrowing from changing the value.
    if (client_id) broker.client_id = static_cast<std::int32_t>(*client_id);
    TESSALINE_READ(broker.username, reader.string("username"));
    TESSALINE_READ(broker.password, reader.string("password"));
    return broker;
}

// An absent account table gives a default AccountConfig. allow_live is false unless set to true.
tl::expected<AccountConfig, std::string> read_account(const toml::table& root) {
    AccountConfig account;
    const toml::node* node = root.get("account");
    if (node == nullptr) return account;
    const toml::table* table = node->as_table();
    if (table == nullptr) return wrong_type("account", "a table", *node);
    const TableReader reader(*table, "account.");
    TESSALINE_READ(account.id, reader.string("id"));
    std::optional<bool> allow_live;
    TESSALINE_READ(allow_live, reader.boolean("allow_live"));
    account.allow_live = allow_live.value_or(false);
    return account;
}

// An absent tui table gives TuiConfig's defaults.
tl::expected<TuiConfig, std::string> read_tui(const toml::table& root) {
    TuiConfig tui;
    const toml::node* node = root.get("tui");
    if (node == nullptr) return tui;
    const toml::table* table = node->as_table();
    if (table == nullptr) return wrong_type("tui", "a table", *node);
    const TableReader reader(*table, "tui.");
    // TOML integers are signed 64-bit, so every non-negative one fits.
    std::optional<std::int64_t> refresh_ms;
    TESSALINE_READ(refresh_ms,
                   reader.integer_in("refresh_ms", 0, std::numeric_limits<std::int64_t>::max(),
                                     "an unsigned integer"));
    if (refresh_ms) tui.refresh_ms = static_cast<std::uint64_t>(*refresh_ms);
    TESSALINE_READ(tui.debug_log, reader.string("debug_log"));
    constexpr double k_any = std::numeric_limits<double>::max();
    // k_any means no upper bound: these values need only be finite and above 0.
    TESSALINE_READ(tui.max_order_quantity, reader.positive_number("max_order_quantity", k_any));
    TESSALINE_READ(tui.max_order_notional, reader.positive_number("max_order_notional", k_any));
    // Example: 0.05 is accepted, while 1.5 or 0 is rejected.
    TESSALINE_READ(tui.max_price_deviation, reader.positive_number("max_price_deviation", 1.0));
    std::optional<std::int64_t> quote_age;
    // The lower bound is 1, so a value of 0 is rejected.
    TESSALINE_READ(quote_age, reader.integer_in("max_quote_age_ms", 1,
                                                std::numeric_limits<std::int64_t>::max(),
                                                "a positive integer"));
    if (quote_age) tui.max_quote_age_ms = static_cast<std::uint64_t>(*quote_age);
    return tui;
}

// An absent hotkeys key gives default_hotkeys(). An empty array gives no bindings at all, because
// it replaces the defaults.
tl::expected<std::vector<HotkeyBinding>, std::string> read_hotkeys(const toml::table& root) {
    const toml::node* node = root.get("hotkeys");
    if (node == nullptr) return default_hotkeys();
    const toml::array* array = node->as_array();
    if (array == nullptr) return wrong_type("hotkeys", "an array of tables", *node);
    std::vector<HotkeyBinding> hotkeys;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const std::string prefix = fmt::format("hotkeys[{}].", i);
        // get(i) is non-null because i stays below the array size.
        const toml::node& element = *array->get(i);
        const toml::table* table = element.as_table();
        if (table == nullptr) {
            // Drops the trailing dot, so the message names "hotkeys[2]" rather than "hotkeys[2].".
            return wrong_type(prefix.substr(0, prefix.size() - 1), "a table", element);
        }
        const TableReader reader(*table, prefix);
        HotkeyBinding binding;
        TESSALINE_READ(binding.key, reader.required_string("key"));
        TESSALINE_READ(binding.action, reader.required_string("action"));
        TESSALINE_READ(binding.quantity, reader.number("quantity"));
        TESSALINE_READ(binding.price_offset, reader.number("price_offset"));
        hotkeys.push_back(std::move(binding));
    }
    return hotkeys;
}

#undef TESSALINE_READ

// --- Parse errors near credentials --------------------------------------------------------------
// The TOML parser's messages quote the text they stumbled on ("expected 'false', saw 'falc'" for
// `password = falcon99`), so a message about a credential line would show part of the secret.
// Credential values are found in the raw text (the parse failed, there is no tree), generously:
// any key spelled username or password, in any letter case, quoted, dotted or inside an inline
// table.

struct CredentialValue {
    std::string_view key;    // as written
    std::size_t first_line;  // 1-based, the key's line
    std::size_t last_line;   // where the value ends (a multi-line string runs on)
    std::string_view value;  // everything from after the "=" to the end of last_line
};

// Used to require a key boundary before the name. In "my_password", the underscore before
// "password" makes the match skip.
bool is_bare_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Folds only ASCII capitals, so lower_name must already be lower case.
bool equal_ignoring_case(std::string_view text, std::string_view lower_name) {
    if (text.size() != lower_name.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_name[i]) return false;
    }
    return true;
}

// Tries every offset for an 8-byte name that is followed by an optional quote, spaces or tabs, and
// "=". This catches `"password" = x`, `broker.password = x` and `{ username = x }`, because
// quotes, dots, spaces and braces are not bare-key characters. The value runs to the end of its
// line. For a triple-quoted value it runs to the end of the line holding the closing delimiter, or
// to the end of the text if there is none.
std::vector<CredentialValue> find_credential_values(std::string_view text) {
    std::vector<std::size_t> line_starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') line_starts.push_back(i + 1);
    }
    const auto line_of = [&](std::size_t offset) {
        return static_cast<std::size_t>(
            std::upper_bound(line_starts.begin(), line_starts.end(), offset) - line_starts.begin());
    };
    const auto end_of_line = [&](std::size_t offset) {
        const std::size_t end = text.find('\n', offset);
        return end == std::string_view::npos ? text.size() : end;
    };

    std::vector<CredentialValue> found;
    constexpr std::size_t k_name_size = 8;  // "username" and "password" alike
    for (std::size_t at = 0; at + k_name_size <= text.size(); ++at) {
        if (at > 0 && is_bare_key_char(text[at - 1])) continue;
        const std::string_view key = text.substr(at, k_name_size);
        if (!equal_ignoring_case(key, "username") && !equal_ignoring_case(key, "password")) {
            continue;
        }
        std::size_t i = at + k_name_size;
        // One quote right after the name lets a quoted key such as "password" match.
        if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i >= text.size() || text[i] != '=') continue;
        const std::size_t begin = i + 1;
        std::size_t end = end_of_line(begin);
        std::size_t start = begin;
        while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
        const std::string_view opening = text.substr(start, 3);
        if (opening == "\"\"\"" || opening == "'''") {
            const std::size_t closing = text.find(opening, start + 3);
            end = closing == std::string_view::npos ? text.size() : end_of_line(closing + 3);
        }
        // end is the newline or the end of the text, so end - 1 is the last byte of the value's
        // final line. The guard keeps end - 1 from wrapping when end is 0.
        found.push_back(
            {key, line_of(at), line_of(end > 0 ? end - 1 : 0), text.substr(begin, end - begin)});
    }
    return found;
}

// Whether `message` holds any four bytes in a row of `value`.
bool quotes_a_piece(std::string_view message, std::string_view value) {
    // Values shorter than four bytes never match. Example: for `password = falcon99`, the message
    // "saw 'falc'" holds "falc".
    constexpr std::size_t k_piece = 4;
    for (std::size_t i = 0; i + k_piece <= value.size(); ++i) {
        if (message.find(value.substr(i, k_piece)) != std::string_view::npos) return true;
    }
    return false;
}

// The error's line is checked first: an error inside a credential's line span gets a message
// naming only the key. Next, a description quoting four bytes of any credential value loses its
// details. Otherwise the parser's description is shown with its position.
std::string parse_error_text(std::string_view text, const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    const std::string_view description = error.description();
    const std::vector<CredentialValue> credentials = find_credential_values(text);
    for (const CredentialValue& credential : credentials) {
        if (begin.line >= credential.first_line && begin.line <= credential.last_line) {
            return fmt::format(
                "the value of `{}` is not valid TOML (line {}, column {}); texts are written in "
                "quotes, as in {} = \"...\"",
                credential.key, begin.line, begin.column, credential.key);
        }
    }
    for (const CredentialValue& credential : credentials) {
        if (quotes_a_piece(description, credential.value)) {
            return fmt::format(
                "invalid TOML (line {}, column {}); the details would show part "
                "of a credential",
                begin.line, begin.column);
        }
    }
    return fmt::format("{} (line {}, column {})", description, begin.line, begin.column);
}

}  // namespace

// Parse errors arrive as toml::parse_error exceptions. The sections are then read in a fixed
// order, and the first error stops the reading, so a bad broker table hides any later errors.
tl::expected<Config, std::string> parse_config(std::string_view text) {
    toml::table root;
    try {
        root = toml::parse(text);
    } catch (const toml::parse_error& error) {
        return Error(parse_error_text(text, error));
    }

    Config config;
    auto broker = read_broker(root);
    if (!broker) return Error(broker.error());
    config.broker = std::move(*broker);
    auto account = read_account(root);
    if (!account) return Error(account.error());
    config.account = std::move(*account);
    auto tui = read_tui(root);
    if (!tui) return Error(tui.error());
    config.tui = std::move(*tui);
    auto hotkeys = read_hotkeys(root);
    if (!hotkeys) return Error(hotkeys.error());
    config.hotkeys = std::move(*hotkeys);
    // The empty prefix makes messages name the top-level key as plain `theme`.
    const TableReader top(root, "");
    auto theme = top.string("theme");
    if (!theme) return Error(theme.error());
    config.theme = std::move(*theme);
    return config;
}

}  // namespace tessaline
