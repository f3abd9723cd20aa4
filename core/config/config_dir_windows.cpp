// Where the configuration lives on Windows: %APPDATA%\tessaline\config.toml.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "core/config/config.h"
#include "core/config/config_file.h"
#include "core/config/windows_text.h"

namespace tessaline {

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const auto wide_name = utf8_to_wide(name);
        if (!wide_name) return std::nullopt;
        std::wstring value(256, L'\0');
        for (;;) {
            ::SetLastError(ERROR_SUCCESS);
            const DWORD size = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                         static_cast<DWORD>(value.size()));
            if (size == 0) {
                if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
                return std::string();
            }
            if (size < value.size()) {
                value.resize(size);
                break;
            }
            value.resize(size);  // size includes the terminating null here
        }
        // A value that is not valid UTF-16 (an unpaired surrogate) counts as absent.
        return wide_to_utf8(value);
    };
}

Result<std::string> default_config_path(const EnvironmentLookup& env) {
    const auto appdata = env("APPDATA");
    if (!appdata || appdata->empty()) {
        return tl::unexpected(BrokerError::config("Cannot determine APPDATA directory"));
    }
    return path_to_utf8(path_from_utf8(*appdata) / "tessaline" / "config.toml");
}

}  // namespace tessaline
