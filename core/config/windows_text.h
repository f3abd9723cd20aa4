// UTF-8 <-> UTF-16 conversion and system error texts for the Windows-only sources.
#pragma once

#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace tessaline {

// Strict conversions: invalid input (unpaired surrogates, bad UTF-8) gives nullopt.
std::optional<std::wstring> utf8_to_wide(std::string_view text);
std::optional<std::string> wide_to_utf8(std::wstring_view text);

// The system's message for a Win32 error code, as UTF-8.
std::string windows_error_text(DWORD error);

}  // namespace tessaline

#endif
