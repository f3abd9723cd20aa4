// Where the configuration lives on Linux and other POSIX systems. APPDATA is honoured first so a
// setup that points it somewhere keeps working; otherwise the XDG base directory rules apply.
#include <cstdlib>

#include "core/config/config.h"
#include "core/config/config_file.h"
#include "core/text/utf8.h"

namespace tessaline {

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        std::string text(value);
        if (!valid_utf8(text)) return std::nullopt;
        return text;
    };
}

Result<std::string> default_config_path(const EnvironmentLookup& env) {
    namespace fs = std::filesystem;
    // An empty value counts as unset, as the XDG rules say for their variables.
    auto non_empty = [&](const char* name) -> std::optional<std::string> {
        auto value = env(name);
        if (value && value->empty()) return std::nullopt;
        return value;
    };

    std::optional<fs::path> directory;
    if (auto appdata = non_empty("APPDATA")) {
        directory = path_from_utf8(*appdata);
    } else if (auto xdg = non_empty("XDG_CONFIG_HOME"); xdg && path_from_utf8(*xdg).is_absolute()) {
        // A relative XDG_CONFIG_HOME is invalid and must be ignored.
        directory = path_from_utf8(*xdg);
    } else if (auto home = non_empty("HOME")) {
        directory = path_from_utf8(*home) / ".config";
    }
    if (!directory)
        return tl::unexpected(BrokerError::config("Cannot determine APPDATA directory"));
    return path_to_utf8(*directory / "tessaline" / "config.toml");
}

}  // namespace tessaline
