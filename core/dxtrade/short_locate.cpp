// DXtrade short locate: issue a locate request, accept or decline an offer. Every request and
// answer is traced, cookies are merged from every answer, and a refusal the server reports
// inside a successful answer counts as a failure.
#include <fmt/format.h>
#include <simdjson.h>

#include "core/dxtrade/account_switch.h"
#include "core/dxtrade/rest_operations.h"
#include "core/log/log.h"

namespace tessaline::dxtrade {
namespace {

struct LocateCall {
    std::string_view word;     // "issue", "accept", "decline"
    std::string_view capital;  // "Short locate issue", ...
};

// A string member of a JSON object answer; absent when the text is not such an object or the
// member is missing or not a string.
std::optional<std::string> string_member(const std::string& body, const char* name) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(body).get(root) != simdjson::SUCCESS) return std::nullopt;
    std::string_view value;
    if (root[name].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
    return std::string(value);
}

// `request` names the request for an unknown-outcome error ("short locate issue request for GME x
// 100").
Result<void> post_locate(const DxTradeSession& session, const LocateCall& call,
                         const std::string& url, std::string_view request) {
    log_line(fmt::format("[sls] POST {} ({})", url, call.word));
    const std::string cookie_header = session.cookies->header_value();
    log_line(fmt::format("[sls] Cookie keys: {} (len={})",
                         format_cookie_names(cookie_names(cookie_header)), cookie_header.size()));

    const HttpOutcome outcome =
        session.http->send("POST", url, rest_headers(session), "", {.changes_state = true});

    if (outcome && !outcome->is_error()) {
        const auto set_cookies = outcome->set_cookies();
        session.cookies->capture(set_cookies);
        if (call.word == "issue" && !set_cookies.empty()) {
            log_line(fmt::format("[sls] issue Set-Cookie received: {} cookies updated",
                                 set_cookies.size()));
        }
        const std::string& body = outcome->body;
        log_line(fmt::format("[sls] {} response ({}): {:.500}", call.word, outcome->status, body));
        const auto status = string_member(body, "status");
        if (status && (*status == "FAILED" || *status == "ERROR")) {
            const std::string reason = string_member(body, "message").value_or("unknown error");
            if (call.word == "issue")
                log_line(fmt::format("[sls] issue REJECTED by server: {}", reason));
            return tl::unexpected(
                BrokerError::http(fmt::format("{} rejected: {}", call.capital, reason))
                    .with_cause(BrokerError::Cause::Refused));
        }
        return ok();
    }

    std::string error_text;
    std::string body;
    if (!outcome) {
        error_text = outcome.error().text;
        log_line(fmt::format("[sls] Non-HTTP error (connection/timeout): {}", error_text));
    } else {
        error_text = outcome->status_error_text();
        session.cookies->capture(outcome->set_cookies());
        body = outcome->body;
        log_line(fmt::format("[sls] HTTP {} response body: {:.500}", outcome->status, body));
    }
    log_line(fmt::format("[sls] {} FAILED: {} body={:.500}", call.word, error_text, body));
    if (!outcome && outcome.error().request_sent)
        return tl::unexpected(unknown_outcome_error(outcome.error(), request));

    for (const char* member : {"message", "error"}) {
        const auto reason = string_member(body, member);
        if (reason && !reason->empty()) {
            return tl::unexpected(BrokerError::http(fmt::format("REJECTED: {}", *reason))
                                      .with_cause(BrokerError::Cause::Refused));
        }
    }
    // An error status or a transport failure before anything went out.
    return tl::unexpected(
        BrokerError::http(fmt::format("{} failed: {}", call.capital, error_text))
            .with_cause(outcome ? BrokerError::Cause::Refused : BrokerError::Cause::Connection));
}

// The session's account as a query value, once the live-account guard has let it through.
Result<std::string> account_query_value(const DxTradeSession& session) {
    const std::optional<std::string> account = session_account(session);
    if (auto allowed = guard_account(session, account); !allowed)
        return tl::unexpected(allowed.error());
    return encode_query_value(account.value_or(""));
}

}  // namespace

Result<void> request_short_locate(const DxTradeSession& session, const std::string& symbol,
                                  std::int64_t quantity, const std::string& /*destination*/) {
    // The destination is not part of the request: the server knows the account's desk.
    const auto account = account_query_value(session);
    if (!account) return tl::unexpected(account.error());
    const std::string url =
        fmt::format("{}/api/shortlocate/issue?accountId={}&symbol={}&quantity={}", session.base_url,
                    *account, encode_query_value(symbol), quantity);
    return post_locate(session, {"issue", "Short locate issue"}, url,
                       fmt::format("short locate issue request for {} x {}", symbol, quantity));
}

Result<void> accept_short_locate(const DxTradeSession& session, const std::string& locate_id) {
    const auto account = account_query_value(session);
    if (!account) return tl::unexpected(account.error());
    const std::string url =
        fmt::format("{}/api/shortlocate/accept?accountId={}&shortLocateOrderId={}",
                    session.base_url, *account, encode_query_value(locate_id));
    return post_locate(session, {"accept", "Short locate accept"}, url,
                       fmt::format("short locate accept request for {}", locate_id));
}

Result<void> decline_short_locate(const DxTradeSession& session, const std::string& locate_id) {
    const auto account = account_query_value(session);
    if (!account) return tl::unexpected(account.error());
    const std::string url = fmt::format("{}/api/shortlocate/decline?accountId={}&locateId={}",
                                        session.base_url, *account, encode_query_value(locate_id));
    return post_locate(session, {"decline", "Short locate decline"}, url,
                       fmt::format("short locate decline request for {}", locate_id));
}

}  // namespace tessaline::dxtrade
