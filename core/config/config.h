// The configuration file: which broker to use and how to reach it, the account to prefer,
// and settings for a terminal interface that this front end reads but does not use.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/broker/broker_error.h"

namespace tessaline {

enum class BrokerType { Dxtrade, Ibkr };

// Debug display: "Dxtrade" / "Ibkr".
const char* debug_name(BrokerType type);

struct BrokerConfig {
    BrokerType broker_type = BrokerType::Dxtrade;
    std::string base_url;
    std::optional<std::string> gateway_address;
    std::optional<std::int32_t> client_id;
    // Plain-text credentials are moved to the credential store while loading; a loaded Config
    // never carries them.
    std::optional<std::string> username;
    std::optional<std::string> password;
    // In-memory only, never read from or written to the file. When both are set the DXtrade
    // connect uses them instead of the credential store.
    std::optional<std::string> runtime_username;
    std::optional<std::string> runtime_password;
};

struct AccountConfig {
    std::optional<std::string> id;
    bool allow_live = false;
};

struct TuiConfig {
    std::uint64_t refresh_ms = 100;
    std::optional<std::string> debug_log;
    // Per-order limits of the terminal view's hotkeys. Absent means the default below; a value
    // is written back only when the file had it.
    std::optional<double> max_order_quantity;
    std::optional<double> max_order_notional;
    std::optional<double> max_price_deviation;  // a fraction of the quote: 0.05 is 5 %
    std::optional<std::uint64_t> max_quote_age_ms;

    static constexpr double k_default_max_order_quantity = 100;
    static constexpr double k_default_max_order_notional = 10000;
    static constexpr double k_default_max_price_deviation = 0.05;
    static constexpr std::uint64_t k_default_max_quote_age_ms = 5000;
};

struct HotkeyBinding {
    std::string key;
    std::string action;
    std::optional<double> quantity;
    std::optional<double> price_offset;
    bool operator==(const HotkeyBinding&) const = default;
};

struct Config {
    BrokerConfig broker;
    AccountConfig account;
    TuiConfig tui;
    std::vector<HotkeyBinding> hotkeys;
    std::optional<std::string> theme;
};

class CredentialStore;  // core/config/credential_store.h

std::vector<HotkeyBinding> default_hotkeys();

// Looks up one environment variable: nullopt when it is unset or not valid Unicode.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The environment of this process.
EnvironmentLookup process_environment();

// $APPDATA/tessaline/config.toml. On POSIX systems without APPDATA:
// $XDG_CONFIG_HOME/tessaline/config.toml, else $HOME/.config/tessaline/config.toml.
Result<std::string> default_config_path();
Result<std::string> default_config_path(const EnvironmentLookup& env);

// Loads the file at `path` (the default path when absent), applying defaults, and moves
// plain-text credentials into the credential store.
Result<Config> load_config(const std::optional<std::string>& path);
Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store,
                           const EnvironmentLookup& env);

// Parses the text of a configuration file, applying defaults. The error is a readable
// description with the key and its line.
tl::expected<Config, std::string> parse_config(std::string_view text);

// The configuration as TOML, in a fixed key order; username, password and the runtime fields
// are never written.
tl::expected<std::string, std::string> serialize_config(const Config& config);

}  // namespace tessaline
