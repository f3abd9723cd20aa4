#include "core/dxtrade/login.h"

#include <fmt/format.h>
#include <simdjson.h>

#include "core/config/secure_wipe.h"
#include "core/dxtrade/server_address.h"
#include "core/model/json_writer.h"

namespace tessaline {
namespace {

void write_pretty(JsonWriter& writer, simdjson::dom::element element) {
    using simdjson::dom::element_type;
    switch (element.type()) {
        case element_type::OBJECT: {
            const simdjson::dom::object object = element.get_object().value_unsafe();
            writer.begin_object();
            for (const auto field : object) {
                writer.key(field.key);
                write_pretty(writer, field.value);
            }
            writer.end_object();
            break;
        }
        case element_type::ARRAY: {
            const simdjson::dom::array array = element.get_array().value_unsafe();
            writer.begin_array();
            for (const auto item : array) write_pretty(writer, item);
            writer.end_array();
            break;
        }
        case element_type::STRING:
            writer.string(element.get_string().value_unsafe());
            break;
        case element_type::INT64:
            writer.integer(element.get_int64().value_unsafe());
            break;
        case element_type::UINT64:
            writer.raw(fmt::format("{}", element.get_uint64().value_unsafe()));
            break;
        case element_type::DOUBLE:
            writer.number(element.get_double().value_unsafe());
            break;
        case element_type::BOOL:
            writer.boolean(element.get_bool().value_unsafe());
            break;
        case element_type::NULL_VALUE:
            writer.null();
            break;
    }
}

}  // namespace

Result<Credentials> resolve_credentials(const BrokerConfig& broker,
                                        const StoredCredentialReader& read_stored) {
    if (broker.runtime_username && broker.runtime_password)
        return Credentials{*broker.runtime_username, *broker.runtime_password};
    return read_stored();
}

std::string scrape_csrf_token(std::string_view page) {
    const auto tag = page.find(R"(name="csrf")");
    if (tag == std::string_view::npos) return {};
    constexpr std::string_view k_content = R"(content=")";
    const auto content = page.find(k_content, tag);
    if (content == std::string_view::npos) return {};
    const auto start = content + k_content.size();
    const auto end = page.find('"', start);
    if (end == std::string_view::npos) return {};
    return std::string(page.substr(start, end - start));
}

std::string login_body(const Credentials& credentials) {
    std::string body;
    // Room for the longest escaped form up front: growing the buffer would leave copies of the
    // password behind in freed memory.
    body.reserve(6 * (credentials.username.size() + credentials.password.size()) + 64);
    JsonWriter writer(body);
    writer.begin_object();
    writer.key("password");
    writer.string(credentials.password);
    writer.key("username");
    writer.string(credentials.username);
    writer.end_object();
    return body;
}

Result<void> check_login_answer(std::string_view body) {
    simdjson::dom::parser parser;
    const simdjson::padded_string padded(body);
    const auto parsed = parser.parse(padded);
    if (parsed.error())
        return tl::unexpected(BrokerError::io(
            fmt::format("Failed to read JSON: {}", simdjson::error_message(parsed.error()))));
    const auto flag = parsed.value_unsafe().at_pointer("/loginInfoTO/successful").get_bool();
    if (!flag.error() && flag.value_unsafe()) return ok();
    std::string pretty;
    JsonWriter writer(pretty, JsonWriter::Style::Pretty);
    write_pretty(writer, parsed.value_unsafe());
    return tl::unexpected(BrokerError::login(fmt::format("Login failed: {}", pretty)));
}

Result<DxTradeSession> login(const Config& config, const StoredCredentialReader& read_stored) {
    DxTradeSession session;
    session.http = std::make_shared<HttpClient>();
    session.cookies = std::make_shared<CookieJar>();
    session.account_id = std::make_shared<SharedAccountId>();
    session.base_url = trim_base_url(config.broker.base_url);
    session.allow_live = config.account.allow_live;
    // Refused before the credential store is read and before anything is sent.
    if (auto checked = check_base_url(session.base_url); !checked)
        return tl::unexpected(checked.error());

    auto credentials = resolve_credentials(config.broker, read_stored);
    if (!credentials) return tl::unexpected(credentials.error());
    // Also wiped when the login page fails and the body is never built.
    const WipeOnExit wipe_password(credentials->password);

    // The login page sets the first cookies and carries the CSRF token. It is the one request
    // that follows redirects, and only to the same host.
    auto page =
        session.http->send_checked("GET", session.base_url, navigation_headers(), std::nullopt,
                                   {.follow_redirects = true, .retry_rate_limit = true});
    if (!page) return tl::unexpected(page.error());
    session.cookies->capture(page->set_cookies());
    session.csrf_token = scrape_csrf_token(page->body);

    // The credentials go out as the browser client sends them, to this URL only: a redirect
    // answer is an error. The password is wiped once it is in the body, and the body (libcurl
    // sends from it without a copy) once it has been sent.
    const std::string url = fmt::format("{}/api/auth/login", session.base_url);
    std::string body = login_body(*credentials);
    secure_wipe(credentials->password);
    auto answer = session.http->send_checked(
        "POST", url,
        xhr_headers(XhrHeaders::Login, session.base_url, session.csrf_token, session.tracking_id,
                    session.cookies->header_value()),
        body);
    secure_wipe(body);
    if (!answer) return tl::unexpected(answer.error());
    session.cookies->capture(answer->set_cookies());
    if (auto checked = check_login_answer(answer->body); !checked)
        return tl::unexpected(checked.error());
    return session;
}

}  // namespace tessaline
