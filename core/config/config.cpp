// Loading the configuration file, with the move of plain-text credentials into the credential
// store.
#include "core/config/config.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/config/config_file.h"
#include "core/config/credential_store.h"
#include "core/config/secure_wipe.h"
#include "core/log/log.h"
#include "core/text/utf8.h"

namespace tessaline {

namespace {

tl::unexpected<BrokerError> config_error(std::string text) {
    return tl::unexpected(
        BrokerError::config(std::move(text)).with_cause(BrokerError::Cause::Configuration));
}

// Stores the credentials, then rewrites the file without them. When storing fails the file is
// left alone so the next start tries again.
Result<void> migrate_credentials(const Config& config, const std::string& loaded_from,
                                 const std::string& username, const std::string& password,
                                 CredentialStore& store, const EnvironmentLookup& env) {
    if (auto saved = save_credentials(store, username, password); !saved) return saved;

    // The file goes back where it came from: falling back to the default location for an odd
    // path would overwrite another file and leave the credentials in this one.
    std::string path = loaded_from;
    if (path.empty()) {
        auto fallback = default_config_path(env);
        if (!fallback) return tl::unexpected(fallback.error());
        path = std::move(*fallback);
    }
    const std::filesystem::path file = path_from_utf8(path);

    if (file.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) {
            return config_error(fmt::format("Failed to create config directory {}: {}",
                                            path_to_utf8(file.parent_path()), ec.message()));
        }
    }

    auto text = serialize_config(config);
    if (!text) return config_error(fmt::format("Failed to serialize config: {}", text.error()));

    if (auto written = replace_file_text(file, *text); !written) {
        return config_error(fmt::format("Failed to write {}: {}", path, written.error()));
    }
    return {};
}

}  // namespace

const char* debug_name(BrokerType type) {
    switch (type) {
        case BrokerType::Dxtrade:
            return "Dxtrade";
        case BrokerType::Ibkr:
            return "Ibkr";
    }
    return "Dxtrade";
}

std::vector<HotkeyBinding> default_hotkeys() {
    return {
        {"Shift+!", "limit_buy", 1.0, std::nullopt},
        {"Shift+@", "limit_buy", 2.0, std::nullopt},
        {"Alt+1", "limit_sell", 1.0, 0.05},
        {"Alt+2", "limit_sell", 2.0, 0.05},
        {"Shift+C", "close_half", std::nullopt, std::nullopt},
        {"Shift+X", "close_position", std::nullopt, std::nullopt},
    };
}

Result<std::string> default_config_path() { return default_config_path(process_environment()); }

Result<Config> load_config(const std::optional<std::string>& path) {
    return load_config(path, default_credential_store(), process_environment());
}

Result<Config> load_config(const std::optional<std::string>& path, CredentialStore& store,
                           const EnvironmentLookup& env) {
    std::string file_path;
    if (path) {
        file_path = *path;
    } else {
        auto fallback = default_config_path(env);
        if (!fallback) {
            return tl::unexpected(
                std::move(fallback.error()).or_cause(BrokerError::Cause::Configuration));
        }
        file_path = std::move(*fallback);
    }
    const std::filesystem::path file = path_from_utf8(file_path);

    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status)) {
        return config_error(fmt::format("Config file not found: {}. Copy config.example.toml to {}",
                                        file_path, file_path));
    }

    auto text = read_file_text(file);
    if (!text) return config_error(fmt::format("Failed to read {}: {}", file_path, text.error()));
    if (!valid_utf8(*text)) {
        return config_error(
            fmt::format("Failed to read {}: stream did not contain valid UTF-8", file_path));
    }

    auto parsed = parse_config(*text);
    if (!parsed)
        return config_error(fmt::format("Failed to parse {}: {}", file_path, parsed.error()));
    Config config = std::move(*parsed);

    // From here on the returned Config never carries the plain-text credentials.
    const std::optional<std::string> username = std::exchange(config.broker.username, std::nullopt);
    std::optional<std::string> password = std::exchange(config.broker.password, std::nullopt);
    config.broker.runtime_username.reset();
    config.broker.runtime_password.reset();

    if (username && password && !username->empty() && !password->empty()) {
        // A failure does not fail loading: the file keeps the credentials and the next start
        // tries again. The user learns why; the reason names entries and paths, never a value.
        if (auto moved = migrate_credentials(config, file_path, *username, *password, store, env);
            !moved) {
            write_stderr(fmt::format("[config] The credentials stay in {}: {}\n", file_path,
                                     moved.error().text()));
        }
    }
    secure_wipe(password);
    secure_wipe(*text);
    return config;
}

}  // namespace tessaline
