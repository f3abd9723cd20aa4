/*
 * Converts between UTF-8 and UTF-16 with the Win32 two-call pattern: a first call with no output
 * buffer returns the length, and a second call fills a string of exactly that size. The
 * ERR_INVALID flags make both directions reject malformed input instead of substituting
 * characters. windows_error_text builds its UTF-8 message on wide_to_utf8.
 */
#include "core/config/windows_text.h"

namespace tessaline {

std::optional<std::wstring> utf8_to_wide(std::string_view text) {
    // Empty input is answered first, because the API returns 0 for zero length and that would read
    // as a failure.
    if (text.empty()) return std::wstring();
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
    // A result of 0 means the input is invalid UTF-8 or the call failed. The size counts wchar_t
    // units and includes no terminator, because the length is passed explicitly.
    if (size <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          wide.data(), size);
    return wide;
}

std::optional<std::string> wide_to_utf8(std::wstring_view text) {
    if (text.empty()) return std::string();
    const int size =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                          utf8.data(), size, nullptr, nullptr);
    return utf8;
}

// FORMAT_MESSAGE_ALLOCATE_BUFFER makes the system allocate the text and store its pointer through
// the cast argument. The buffer must be released with LocalFree.
std::string windows_error_text(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 ? std::wstring(buffer, length) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    // FormatMessage ends its text with a line break.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L' ' || message.back() == L'.')) {
        // For example, "The system cannot find the file specified.\r\n" is trimmed to
        // "...specified".
        message.pop_back();
    }
    std::string text = wide_to_utf8(message).value_or(std::string());
    // With no system text, error 1234 gives "Windows error 1234 (os error 1234)".
    if (text.empty()) text = "Windows error " + std::to_string(error);
    return text + " (os error " + std::to_string(error) + ")";
}

}  // namespace tessaline
