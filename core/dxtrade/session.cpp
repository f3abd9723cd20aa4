/*
 * Builds the pieces every DXtrade request is made from: the account id shared between threads, the
 * server URL without trailing slashes, percent-encoded query values, and two ordered header lists.
 * navigation_headers gives the rows of the login-page document request. xhr_headers gives the
 * JSON/XHR rows, adds the CSRF token unless the request is a login and the tracking id only for
 * Rest, then appends the same Sec-*, Origin, Referer and Cookie rows. rest_headers fills that Rest
 * set from a DxTradeSession. SharedAccountId holds its mutex only while it copies or replaces the
 * value.
 */
#include "core/dxtrade/session.h"

#include <fmt/format.h>

namespace tessaline {
namespace {

// Used by both header sets, so navigation and XHR requests send the same Sec-CH-UA value.
constexpr std::string_view k_sec_ch_ua =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr std::string_view k_accept_language = "en-US,en;q=0.9";
constexpr std::string_view k_accept_encoding = "gzip, deflate, br, zstd";

// Copies both views into an owned pair, so literals and short-lived views can be passed safely.
HttpHeader header(std::string_view name, std::string_view value) {
    return {std::string(name), std::string(value)};
}

}  // namespace

// Returns a copy taken under the lock, never a reference into a value another thread may replace.
std::optional<std::string> SharedAccountId::get() const {
    std::lock_guard lock(mutex_);
    return id_;
}

void SharedAccountId::set(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
}

std::string trim_base_url(std::string_view base_url) {
    while (base_url.ends_with('/')) base_url.remove_suffix(1);
    return std::string(base_url);
}

std::string encode_query_value(std::string_view text) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The unreserved set: e.g. "a b/é" becomes "a%20b%2F%C3%A9", one escape per UTF-8 byte
        // because each char is read as an unsigned byte.
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                           byte == '_' || byte == '~';
        if (plain) {
            encoded += c;
        } else {
            encoded += '%';
            // High nibble first, then low nibble: a space (0x20) gives "%20".
            encoded += k_hex[byte >> 4];
            encoded += k_hex[byte & 0x0F];
        }
    }
    return encoded;
}

HeaderList navigation_headers() {
    return {
        header("Accept",
               "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
               "image/apng,*/*;q=0.8"),
        header("Accept-Language", k_accept_language),
        header("Accept-Encoding", k_accept_encoding),
        header("Sec-CH-UA", k_sec_ch_ua),
        header("Sec-CH-UA-Mobile", "?0"),
        header("Sec-CH-UA-Platform", R"("Linux")"),
        header("Sec-Fetch-Dest", "document"),
        header("Sec-Fetch-Mode", "navigate"),
        header("Sec-Fetch-Site", "none"),
        header("Sec-Fetch-User", "?1"),
        header("Upgrade-Insecure-Requests", "1"),
    };
}

HeaderList xhr_headers(XhrHeaders which, std::string_view base_url, std::string_view csrf_token,
                       std::string_view tracking_id, std::string cookie_header) {
    HeaderList headers{
        header("Content-Type", "application/json; charset=UTF-8"),
        header("Accept", "*/*"),
        header("Accept-Language", k_accept_language),
        header("Accept-Encoding", k_accept_encoding),
        header("X-Requested-With", "XMLHttpRequest"),
    };
    // Login gets neither token, AccountSwitch only the CSRF token, and Rest both, giving 5 + 2 + 3
    // + 3 + 3 = 16 rows.
    if (which != XhrHeaders::Login) headers.push_back(header("X-CSRF-Token", csrf_token));
    if (which == XhrHeaders::Rest)
        headers.push_back(header("X-Atmosphere-tracking-id", tracking_id));
    headers.push_back(header("Sec-CH-UA", k_sec_ch_ua));
    headers.push_back(header("Sec-CH-UA-Mobile", "?0"));
    headers.push_back(header("Sec-CH-UA-Platform", R"("Linux")"));
    headers.push_back(header("Sec-Fetch-Dest", "empty"));
    headers.push_back(header("Sec-Fetch-Mode", "cors"));
    headers.push_back(header("Sec-Fetch-Site", "same-origin"));
    headers.push_back(header("Origin", base_url));
    // A single slash is appended, so base_url must already be trimmed or Referer would end in
    // "//".
    headers.push_back({"Referer", fmt::format("{}/", base_url)});
    headers.push_back({"Cookie", std::move(cookie_header)});
    return headers;
}

HeaderList rest_headers(const DxTradeSession& session) {
    return xhr_headers(XhrHeaders::Rest, session.base_url, session.csrf_token, session.tracking_id,
                       session.cookies->header_value());
}

}  // namespace tessaline
