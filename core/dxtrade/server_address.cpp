/*
 * Checks server URLs with libcurl's URL parser. url_parts extracts the scheme, lowercased, and the
 * host. is_loopback_host recognises localhost, 127.x.x.x and the bracketed forms of ::1.
 * check_base_url accepts https for any host and plain http only for a loopback host.
 * redirect_allowed lets a redirect keep the same host and never go from https to http.
 */
#include "core/dxtrade/server_address.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <memory>
#include <vector>

#include "core/text/ascii.h"

namespace tessaline {
namespace {

// Frees the parser handle returned by curl_url(); the next deleter frees the strings that
// curl_url_get allocates.
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

// The whole text must parse in the given base and not exceed max: with base 10 and max 255, "255"
// gives 255, while "256", "", "1a" and "+1" give nullopt.
std::optional<unsigned> number(std::string_view text, int base, unsigned max) {
    if (text.empty()) return std::nullopt;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value > max)
        return std::nullopt;
    return value;
}

// Dotted-quad IPv4 whose first byte is 127.
bool is_loopback_ipv4(std::string_view host) {
    std::array<unsigned, 4> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const auto dot = host.find('.');
        // Only the fourth part may lack a dot: "127.0.0" fails at the third part, and
        // "127.0.0.1.5" fails at the fourth part.
        if ((dot == std::string_view::npos) != (i == bytes.size() - 1)) return false;
        const auto value = number(host.substr(0, dot), 10, 255);
        if (!value) return false;
        bytes[i] = *value;
        host = dot == std::string_view::npos ? std::string_view{} : host.substr(dot + 1);
    }
    return bytes[0] == 127;
}

// Up to eight hexadecimal groups separated by ":", with at most one "::".
bool is_loopback_ipv6(std::string_view host) {
    // Empty text gives no groups and succeeds, as on either side of "::1". A trailing or doubled
    // single colon leaves an empty group, which fails. Each group has one to four hexadecimal
    // digits.
    const auto parse_groups = [](std::string_view text, std::vector<unsigned>& groups) {
        if (text.empty()) return true;
        for (;;) {
            const auto colon = text.find(':');
            const auto value = number(text.substr(0, colon), 16, 0xFFFF);
            if (!value || text.substr(0, colon).size() > 4) return false;
            groups.push_back(*value);
            if (colon == std::string_view::npos) return true;
            text.remove_prefix(colon + 1);
        }
    };
    std::vector<unsigned> head;
    std::vector<unsigned> tail;
    const auto gap = host.find("::");
    if (gap == std::string_view::npos) {
        if (!parse_groups(host, head) || head.size() != 8) return false;
    } else {
        if (!parse_groups(host.substr(0, gap), head) || !parse_groups(host.substr(gap + 2), tail))
            return false;
        // A "::" must stand for at least one zero group, so at most seven groups may be written
        // out.
        if (head.size() + tail.size() > 7) return false;
        // For "::1", head is empty and tail is [1]; head becomes seven zeros and then gets 1
        // appended, giving eight groups.
        head.resize(8 - tail.size(), 0);
        head.insert(head.end(), tail.begin(), tail.end());
    }
    // Only 0:0:0:0:0:0:0:1 matches, however it is spelled; for example "0000::0001" and "::1" both
    // pass.
    for (std::size_t i = 0; i < 7; ++i)
        if (head[i] != 0) return false;
    return head[7] == 1;
}

}  // namespace

std::optional<UrlParts> url_parts(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    const std::string text(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* scheme = nullptr;
    char* host = nullptr;
    // Each string curl returns is owned by a unique_ptr right after it is fetched; UrlParts copies
    // the text before those pointers free it.
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> scheme_text(scheme);
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
    std::unique_ptr<char, CurlTextDeleter> host_text(host);
    UrlParts parts{scheme, host};
    for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return parts;
}

// Examples: "LOCALHOST" and "[::1]" are loopback; "::1" without brackets goes to the IPv4 check
// and fails.
bool is_loopback_host(std::string_view host) {
    if (ascii_iequal(host, "localhost")) return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return is_loopback_ipv6(host.substr(1, host.size() - 2));
    return is_loopback_ipv4(host);
}

namespace {

// Any scheme other than https or http, for example ftp, falls through to the last error.
Result<void> check_base_url_form(std::string_view base_url) {
    const auto parts = url_parts(base_url);
    if (!parts)
        return tl::unexpected(
            BrokerError::config(fmt::format("base_url {} is not a valid URL", base_url)));
    if (parts->scheme == "https") return ok();
    if (parts->scheme == "http") {
        if (is_loopback_host(parts->host)) return ok();
        return tl::unexpected(BrokerError::config(fmt::format(
            "base_url {} uses plain http to a host that is not this machine: the password and "
            "session cookies would cross the network unencrypted; use https (plain http is "
            "only accepted for 127.0.0.1, ::1 and localhost)",
            base_url)));
    }
    return tl::unexpected(BrokerError::config(fmt::format(
        "base_url {} must start with https:// (or http:// for a local server)", base_url)));
}

}  // namespace

// Tags any rejection with the Configuration cause, so callers can tell a bad setting from a failed
// connection.
Result<void> check_base_url(std::string_view base_url) {
    auto checked = check_base_url_form(base_url);
    if (!checked) {
        return tl::unexpected(
            std::move(checked.error()).with_cause(BrokerError::Cause::Configuration));
    }
    return ok();
}

// Examples: http to https on the same host is allowed, https to http is refused, and so is any
// change of host. Hosts are compared case-insensitively, and ports and paths are not compared.
bool redirect_allowed(std::string_view from, std::string_view to) {
    const auto source = url_parts(from);
    const auto target = url_parts(to);
    if (!source || !target) return false;
    const bool scheme_ok =
        target->scheme == "https" || (target->scheme == "http" && source->scheme == "http");
    return scheme_ok && ascii_iequal(source->host, target->host);
}

}  // namespace tessaline
