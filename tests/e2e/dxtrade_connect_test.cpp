// The DXtrade connect through the real tessaline-cli against tessaline-sim: what the server
// receives, the account switch with its second push channel, the live-account guard, login
// failures and a push channel that ends during the snapshot.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* k_password = "demo-password-2024";
constexpr const char* k_csrf = "c7f1b2e4-5d3a-4f60-9a8b-0e2d4c6f8a1b";
constexpr const char* k_user_agent =
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/133.0.0.0 Safari/537.36";
constexpr const char* k_sec_ch_ua =
    R"("Not(A:Brand";v="99", "Google Chrome";v="133", "Chromium";v="133")";
constexpr const char* k_connector_target =
    "/client/connector?X-Atmosphere-tracking-id=0&X-Atmosphere-Framework=2.3.2-javascript"
    "&X-Atmosphere-Transport=websocket&X-Atmosphere-TrackMessageSize=true"
    "&Content-Type=text%2Fx-gwt-rpc%3B+charset%3DUTF-8&X-atmo-protocol=true"
    "&sessionState=dx-new&guest-mode=false";

// Returns a lower-cased copy; the cast to unsigned char keeps std::tolower defined for bytes above
// 127. It lets header names match whatever their case, so "cookie" and "Cookie" fall in the same
// set entry.
std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The headers of `entry` whose names occur in `expected`, in received order: equal to
// `expected` when every one came once, in that order, with that value.
Headers only_named(const RecordEntry& entry, const Headers& expected) {
    // Names from `expected`, lower-cased, so the lookup below ignores case.
    std::set<std::string> names;
    for (const auto& [name, value] : expected) names.insert(lower(name));
    Headers found;
    // Received headers are walked in order and every match is kept, duplicates included, so a
    // header sent twice gives two entries and the comparison with `expected` fails. The received
    // spelling of the name is kept, so that comparison still checks the name's case; headers not
    // named in `expected` are ignored.
    for (const auto& header : entry.headers) {
        if (names.count(lower(header.first)) != 0) found.push_back(header);
    }
    return found;
}

// Cookie names of a Cookie header value ("a=1; b=2").
std::set<std::string> cookie_names(const std::string& header) {
    // Splits on "; " and keeps the text before the first '='. For "a=1; b=2": start 0 finds end 3,
    // pair "a=1", name "a"; start 5 finds npos, so substr takes the rest, "b=2", name "b", and the
    // loop breaks. An empty header gives an empty set, a pair without '=' is kept whole as a name,
    // and repeated names collapse into one.
    std::set<std::string> names;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find("; ", start);
        const std::string pair = header.substr(start, end - start);
        names.insert(pair.substr(0, pair.find('=')));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return names;
}

// Same split as cookie_names, but keeps the text after the first '=' in received order, and skips
// pairs without '='. For "a=1; b=2" it gives {"1", "2"}.
std::vector<std::string> cookie_values(const std::string& header) {
    std::vector<std::string> values;
    std::size_t start = 0;
    while (start < header.size()) {
        auto end = header.find("; ", start);
        const std::string pair = header.substr(start, end - start);
        const auto equals = pair.find('=');
        if (equals != std::string::npos) values.push_back(pair.substr(equals + 1));
        if (end == std::string::npos) break;
        start = end + 2;
    }
    return values;
}

// Keeps only the records whose kind equals `kind`, in recorded order, for example every "ws_open"
// so the tests can count push channels.
std::vector<RecordEntry> of_kind(const std::vector<RecordEntry>& records, const std::string& kind) {
    std::vector<RecordEntry> found;
    std::copy_if(records.begin(), records.end(), std::back_inserter(found),
                 [&](const RecordEntry& entry) { return entry.kind == kind; });
    return found;
}

// Client text frames other than the "X" heartbeat.
std::vector<std::string> client_messages(const std::vector<RecordEntry>& records,
                                         long long channel) {
    // Only "ws_text" records on the given channel are kept, and only the data that is exactly "X"
    // is dropped; any other text, however short, stays.
    std::vector<std::string> found;
    for (const auto& entry : records) {
        if (entry.kind == "ws_text" && entry.channel == channel && entry.data != "X") {
            found.push_back(entry.data);
        }
    }
    return found;
}

// Builds the exact JSON text the test expects, because messages are compared as whole strings, so
// key order and the absence of spaces matter. For ("1058813", "SMART") the key is
// "DEFAULT_ORDER_ROUTE_1058813 STOCK" with value "SMART", inside body.settings, followed by
// "type":"SAVE_USER_SETTINGS".
std::string save_route_message(const std::string& account, const std::string& route) {
    return R"({"body":{"settings":{"DEFAULT_ORDER_ROUTE_)" + account + R"( STOCK":")" + route +
           R"("}},"type":"SAVE_USER_SETTINGS"})";
}

TEST(DxtradeConnect, SendsTheBrowserExchangesTheServerExpects) {
    // The temporary directory holds the config and the simulator's files; the simulator runs the
    // unchanged demo scenario.
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    // No account_id is given, so the connect stays on the account the server reports as current.
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

    const ProcessResult run = run_cli(config, {"status"});
    // ASSERT so the record checks below never run on a failed connect.
    ASSERT_EQ(run.status, 0) << run.err;
    const auto records = sim.records();

    // Login page: the navigation header set, no cookies yet.
    const auto pages = requests_to(records, "/", "GET");
    // Exactly one GET of "/": the login page is fetched once.
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].target, "/");
    EXPECT_EQ(pages[0].header("User-Agent"), k_user_agent);
    // The first request carries no Cookie header at all, not even an empty one.
    EXPECT_EQ(pages[0].header("Cookie"), std::nullopt);
    const Headers navigation = {
        {"Accept",
         "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,"
         "image/apng,*/*;q=0.8"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"Sec-CH-UA", k_sec_ch_ua},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "document"},
        {"Sec-Fetch-Mode", "navigate"},
        {"Sec-Fetch-Site", "none"},
        {"Sec-Fetch-User", "?1"},
        {"Upgrade-Insecure-Requests", "1"},
    };
    // Every navigation header must appear once, in this order, with this exact value; other
    // headers may sit in between.
    EXPECT_EQ(only_named(pages[0], navigation), navigation);

    // Login: the XHR set without the CSRF token and tracking id, cookies of the login page.
    const auto logins = requests_to(records, "/api/auth/login", "POST");
    ASSERT_EQ(logins.size(), 1u);
    // Compared as exact text, so key order and the lack of spaces are part of what the server must
    // receive.
    EXPECT_EQ(logins[0].body, R"({"password":"demo-password-2024","username":"demo"})");
    EXPECT_EQ(logins[0].header("User-Agent"), k_user_agent);
    const std::string login_cookies = logins[0].header("Cookie").value_or("");
    // At login the client holds only the two cookies it has by this point, checked by name, not by
    // value.
    EXPECT_EQ(cookie_names(login_cookies), (std::set<std::string>{"DXT_LB", "DXT_VISITOR"}));
    // Not const: the same list is reused below for the switch request, with the token inserted and
    // the Cookie value replaced.
    Headers xhr = {
        {"Content-Type", "application/json; charset=UTF-8"},
        {"Accept", "*/*"},
        {"Accept-Language", "en-US,en;q=0.9"},
        {"Accept-Encoding", "gzip, deflate, br, zstd"},
        {"X-Requested-With", "XMLHttpRequest"},
        {"Sec-CH-UA", k_sec_ch_ua},
        {"Sec-CH-UA-Mobile", "?0"},
        {"Sec-CH-UA-Platform", "\"Linux\""},
        {"Sec-Fetch-Dest", "empty"},
        {"Sec-Fetch-Mode", "cors"},
        {"Sec-Fetch-Site", "same-origin"},
        {"Origin", sim.base_url()},
        {"Referer", sim.base_url() + "/"},
        {"Cookie", login_cookies},
    };
    EXPECT_EQ(only_named(logins[0], xhr), xhr);
    // Both headers must be absent at login; the switch checks below require the token and still
    // forbid the tracking id.
    EXPECT_EQ(logins[0].header("X-CSRF-Token"), std::nullopt);
    EXPECT_EQ(logins[0].header("X-Atmosphere-tracking-id"), std::nullopt);

    // One push channel with exactly the handshake headers, carrying the session cookies.
    const auto opens = of_kind(records, "ws_open");
    // With the configured account already current, a single push channel is opened.
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].target, k_connector_target);
    // ElementsAre fixes both the set and the order of handshake header names, so any extra header,
    // such as a browser identity header, fails the test.
    EXPECT_THAT(opens[0].header_names(),
                ElementsAre("Host", "Cookie", "Origin", "Connection", "Upgrade",
                            "Sec-WebSocket-Version", "Sec-WebSocket-Key"));
    EXPECT_EQ(opens[0].header("Host"), sim.authority());
    EXPECT_EQ(opens[0].header("Origin"), sim.base_url());
    EXPECT_EQ(opens[0].header("Connection"), "Upgrade");
    EXPECT_EQ(opens[0].header("Upgrade"), "websocket");
    EXPECT_EQ(opens[0].header("Sec-WebSocket-Version"), "13");
    // 24 characters is the length of a base64-encoded 16-byte nonce, as the WebSocket standard
    // requires for this key.
    EXPECT_EQ(opens[0].header("Sec-WebSocket-Key").value_or("").size(), 24u);
    // By the time the channel opens, the login has added the session, auth and locale cookies to
    // the two from the login page.
    EXPECT_EQ(
        cookie_names(opens[0].header("Cookie").value_or("")),
        (std::set<std::string>{"DXT_LB", "DXT_VISITOR", "JSESSIONID", "DXT_AUTH", "DXT_LOCALE"}));

    // The switch to the current account: the XHR set with the token, without the tracking id.
    const auto switches = requests_to(records, "/api/accounts/switch", "POST");
    ASSERT_EQ(switches.size(), 1u);
    // The account id travels in the query string and the body is empty.
    EXPECT_EQ(switches[0].target, "/api/accounts/switch?accountId=1058813");
    EXPECT_EQ(switches[0].body, "");
    const std::string switch_cookies = switches[0].header("Cookie").value_or("");
    // Index 5 puts the token right after X-Requested-With and before Sec-CH-UA, so its position
    // among the headers is checked as well.
    xhr.insert(xhr.begin() + 5, {"X-CSRF-Token", k_csrf});
    // The last entry is Cookie; its value is replaced by the switch request's own, so this line
    // checks only that Cookie comes once and in last place.
    xhr.back().second = switch_cookies;
    EXPECT_EQ(only_named(switches[0], xhr), xhr);
    EXPECT_EQ(switches[0].header("X-Atmosphere-tracking-id"), std::nullopt);

    // No route for stocks in the settings: the account's default route is saved over the push
    // channel, and nothing goes over REST.
    EXPECT_THAT(client_messages(records, opens[0].channel),
                ElementsAre(save_route_message("1058813", "SMART")));
    // No settings PUT at all, so the route is saved only over the push channel.
    EXPECT_TRUE(requests_to(records, "/api/users/settings", "PUT").empty());

    // IsSupersetOf requires each listed line to appear, in any order and among any other lines;
    // every entry must equal a whole line.
    EXPECT_THAT(
        lines(run.err),
        testing::IsSupersetOf(std::vector<std::string>{
            "Connecting to " + sim.base_url() + " (Dxtrade)...",
            R"([connect] Account switch: target=1058813, current=Some("1058813"), needs_new_ws=false)",
            "[connect] Pre-drain short locate: 2 destinations, 2 requests",
            "[connect] Post-drain short locate: 2 destinations, 2 requests",
            "[connect] Final short locate: 2 destinations, 2 requests",
        }));
    // The line may carry a bracketed prefix of digits, dashes, colons and dots before the message;
    // group 1 captures the text inside the final brackets.
    const std::regex cookie_line(
        R"(^\[[-0-9]+ [:.0-9]+\] \[connect\] Final cookie keys: \[(.*)\]$)");
    std::set<std::string> final_names;
    bool found_cookie_line = false;
    // Every matching line is scanned and the names are merged into one set, so a repeated log line
    // cannot add or drop names.
    for (const auto& line : lines(run.err)) {
        std::smatch match;
        if (!std::regex_match(line, match, cookie_line)) continue;
        found_cookie_line = true;
        const std::string list = match[1];
        // Only double-quoted items are taken from the list; anything unquoted is ignored.
        const std::regex quoted("\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(list.begin(), list.end(), quoted);
             it != std::sregex_iterator(); ++it) {
            final_names.insert((*it)[1]);
        }
    }
    EXPECT_TRUE(found_cookie_line) << run.err;
    // The final set is the five push-channel cookies plus DXT_ACCOUNT.
    EXPECT_EQ(final_names, (std::set<std::string>{"DXT_LB", "DXT_VISITOR", "JSESSIONID", "DXT_AUTH",
                                                  "DXT_LOCALE", "DXT_ACCOUNT"}));

    // Neither the password nor a cookie value shows anywhere.
    for (const std::string& secret : cookie_values(switch_cookies)) {
        if (secret.size() < 8) continue;  // short values such as en_US or node-1 are not secret
        EXPECT_THAT(run.out + run.err, Not(HasSubstr(secret)));
    }
    // The configured password must not appear in the output either, even though it is sent in the
    // login body.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(k_password)));
}

TEST(DxtradeConnect, SwitchingToAnotherAccountOpensASecondPushChannel) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    // A second account is configured and live trading is allowed, so the guard lets the live
    // account through and a switch is needed.
    const auto config = write_config(dir, {.base_url = sim.base_url(),
                                           .password = k_password,
                                           .account_id = "1058814",
                                           .allow_live = true});

    const ProcessResult run = run_cli(config, {"status"});

    ASSERT_EQ(run.status, 0) << run.err;
    // Exact output, so the column alignment of the metrics is part of what is checked.
    EXPECT_EQ(run.out,
              "=== Account Status ===\n"
              "Account:  1058814 (TSL-LIVE-01)\n"
              "Type:     Live\n"
              "Currency: USD\n"
              "\n"
              "--- Metrics ---\n"
              "Equity:              25310.90\n"
              "Cash Balance:         5120.40\n"
              "Available Funds:      5120.40\n"
              "Open P&L:              -42.10\n"
              "Initial Margin:          0.00\n"
              "\n"
              "Positions: 1\n"
              "Orders:    0\n");
    const auto records = sim.records();
    const auto switches = requests_to(records, "/api/accounts/switch", "POST");
    ASSERT_EQ(switches.size(), 1u);
    EXPECT_EQ(switches[0].target, "/api/accounts/switch?accountId=1058814");
    const auto opens = of_kind(records, "ws_open");
    // One channel before the switch and one after it.
    ASSERT_EQ(opens.size(), 2u);
    // The second channel carries the cookie the switch set; the default route goes over it.
    EXPECT_EQ(cookie_names(opens[0].header("Cookie").value_or("")).count("DXT_ACCOUNT"), 0u);
    EXPECT_EQ(cookie_names(opens[1].header("Cookie").value_or("")).count("DXT_ACCOUNT"), 1u);
    // The route save for the new account, with ARCA, goes over the second channel only.
    EXPECT_THAT(client_messages(records, opens[1].channel),
                ElementsAre(save_route_message("1058814", "ARCA")));
    EXPECT_TRUE(client_messages(records, opens[0].channel).empty());
    // The first channel is closed by the client before the second opens.
    const auto first_closed =
        std::find_if(records.begin(), records.end(), [&](const RecordEntry& entry) {
            return entry.kind == "ws_closed" && entry.channel == opens[0].channel;
        });
    ASSERT_NE(first_closed, records.end());
    // A close started by the server would record a different `by` value and fail here.
    EXPECT_EQ(first_closed->by, "client");

    // The server sends short-locate data on a session's first channel only: it is carried over.
    EXPECT_THAT(
        lines(run.err),
        testing::IsSupersetOf(std::vector<std::string>{
            R"([connect] Account switch: target=1058814, current=Some("1058813"), needs_new_ws=true)",
            "[connect] Pre-drain short locate: 2 destinations, 2 requests",
            "[connect] Saved 2 destinations and 2 locates before new WS",
            "[connect] New WS handshake: 0 destinations, 0 requests",
            "[connect] Final short locate: 2 destinations, 2 requests",
        }));
}

TEST(DxtradeConnect, RefusesALiveAccountUnlessAllowed) {
    TempDir dir;
    SimServer sim(scenario_path("demo.json"), dir);
    // Without allow_live, which defaults off here, the live account must be refused.
    const auto config = write_config(
        dir, {.base_url = sim.base_url(), .password = k_password, .account_id = "1058814"});

    const ProcessResult run = run_cli(config, {"positions"});

    // Exit status 1, nothing on standard output, and the guard message exactly once.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(count_line(run.err,
                         "Connection failed: live account guard: account 1058814 is not a paper "
                         "account (paperMoney=Some(false)). Set allow_live = true to trade on "
                         "live accounts."),
              1u)
        << run.err;
}

TEST(DxtradeConnect, ARefusedSwitchIsReportedAndTheConnectGoesOn) {
    TempDir dir;
    // The scenario overrides only the switch answer: status 403 with a small JSON error body.
    SimServer sim(
        write_scenario(dir, "demo.json",
                       R"({"http":{"switch_status":403,"switch_body":"{\"error\":\"nope\"}"}})"),
        dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

    // Even after the refused switch, both accounts are listed and the command exits 0.
    const ProcessResult run = run_cli(config, {"accounts"});

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "=== Accounts ===\n"
              "  1058813 (TSL-PAPER-01) - Paper STOCK, OPTION *\n"
              "  1058814 (TSL-LIVE-01) - Live STOCK\n");
    // The \b after 403 lets extra text follow the status before " for account"; the server's body
    // must end the line verbatim.
    const std::regex refused(
        R"(^\[auth\] switch_account got 403\b.* for account 1058813: \{"error":"nope"\}$)");
    const auto err_lines = lines(run.err);
    EXPECT_TRUE(std::any_of(err_lines.begin(), err_lines.end(), [&](const std::string& line) {
        return std::regex_match(line, refused);
    })) << run.err;
}

// One guard case: the configured account, whether live trading is allowed, the expected exit
// status, a line standard error must hold, and which account, if any, may receive the locate
// request.
struct GuardedAccount {
    std::string name;
    std::string account_id;  // the configured account
    bool allow_live;
    int status;
    std::string err_line;       // a line standard error must hold
    std::string issue_account;  // accountId of the one locate request; empty: none may be sent
};

// Google Test calls this to name a parameter in failure messages, so only the case name is
// printed.
void PrintTo(const GuardedAccount& c, std::ostream* os) { *os << c.name; }

class DxtradeGuardedAccount : public ::testing::TestWithParam<GuardedAccount> {};

// The server refuses every switch. The guard looks at the configured account before anything is
// sent for it, and a refused switch leaves the session on the account the server stayed on.
TEST_P(DxtradeGuardedAccount, LocateRequestGoesOnlyToAnAllowedAccount) {
    const GuardedAccount& c = GetParam();
    TempDir dir;
    // Every switch is refused with 403, so the session can only stay on the account the server
    // reports.
    SimServer sim(write_scenario(dir, "trading.json", R"({"http":{"switch_status":403}})"), dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(),
                                           .password = k_password,
                                           .account_id = c.account_id,
                                           .allow_live = c.allow_live});

    // Asks for a locate of 100 shares; the symbol is given in lower case.
    const ProcessResult run = run_cli(config, {"locate", "request", "gme", "100"});

    EXPECT_EQ(run.status, c.status) << run.err;
    // The expected line must appear exactly once.
    EXPECT_EQ(count_line(run.err, c.err_line), 1u) << run.err;
    const auto records = sim.records();
    const auto issues = requests_to(records, "/api/shortlocate/issue", "POST");
    // An empty issue_account means the guard stopped the connect: no locate request is sent, and
    // no switch may name the configured account, which shows the guard ran before the switch.
    if (c.issue_account.empty()) {
        EXPECT_TRUE(issues.empty());
        for (const auto& request : requests_to(records, "/api/accounts/switch", "POST"))
            EXPECT_NE(request.target, "/api/accounts/switch?accountId=" + c.account_id);
    } else {
        // Exactly one locate request, sent to the account the session ended on, with the symbol
        // upper-cased and the quantity from the arguments.
        ASSERT_EQ(issues.size(), 1u);
        EXPECT_EQ(issues[0].target, "/api/shortlocate/issue?accountId=" + c.issue_account +
                                        "&symbol=GME&quantity=100");
    }
}

// Three cases: a live account without allow_live; an account id that is not among this login's
// accounts (paperMoney=None), also refused; and a live account that is allowed but whose switch is
// refused, so the locate goes to 1058813, where the server stayed.
INSTANTIATE_TEST_SUITE_P(
    Dxtrade, DxtradeGuardedAccount,
    ::testing::Values(
        GuardedAccount{"LiveAccount", "1058814", false, 1,
                       "Connection failed: live account guard: account 1058814 is not a paper "
                       "account (paperMoney=Some(false)). Set allow_live = true to trade on live "
                       "accounts.",
                       ""},
        GuardedAccount{"AccountNotOfThisLogin", "1077777", false, 1,
                       "Connection failed: live account guard: account 1077777 is not a paper "
                       "account (paperMoney=None). Set allow_live = true to trade on live "
                       "accounts.",
                       ""},
        GuardedAccount{"RefusedSwitchStaysOnTheServersAccount", "1058814", true, 0,
                       "[connect] Switch to account 1058814 refused; staying on 1058813",
                       "1058813"}),
    [](const auto& info) { return info.param.name; });

// A USER_SETTINGS message whose values hold "|" must reach the client whole: it already names
// the stock route, so the client must not overwrite the user's choice.
TEST(DxtradeConnect, KeepsTheUsersOwnStockRoute) {
    TempDir dir;
    // Values containing "|" surround a stock route already saved for the current account.
    SimServer sim(write_scenario(dir, "demo.json", R"({"user_settings":{
        "WORKSPACE_LAYOUT":"chart|orders|positions",
        "DEFAULT_ORDER_ROUTE_1058813 STOCK":"EDGX",
        "NOTE":"a|b|c"}})"),
                  dir);
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = k_password});

    const ProcessResult run = run_cli(config, {"status"});

    EXPECT_EQ(run.status, 0) << run.err;
    const auto records = sim.records();
    const auto opens = of_kind(records, "ws_open");
    ASSERT_EQ(opens.size(), 1u);
    // The route EDGX is already set, so the client sends nothing on the channel and no settings
    // PUT.
    EXPECT_TRUE(client_messages(records, opens[0].channel).empty());
    EXPECT_TRUE(requests_to(records, "/api/users/settings", "PUT").empty());
}

// One login failure case: scenario overrides, the password to log in with, a prefix that some line
// of standard error must start with, and whether a push channel may be opened.
struct LoginFailure {
    std::string name;
    std::string overrides;  // scenario JSON object text
    std::string password;
    // May contain "{base}", which the test replaces with the simulator's base URL.
    std::string first_line_prefix;
    bool push_opened;
};

void PrintTo(const LoginFailure& c, std::ostream* os) { *os << c.name; }

class DxtradeLoginFailures : public ::testing::TestWithParam<LoginFailure> {};

TEST_P(DxtradeLoginFailures, EndWithTheErrorAndStatusOne) {
    const LoginFailure& c = GetParam();
    TempDir dir;
    SimServer sim(write_scenario(dir, "demo.json", c.overrides), dir);
    // The password comes from the case, so the wrong-password case sends a different one.
    const auto config = write_config(dir, {.base_url = sim.base_url(), .password = c.password});

    const ProcessResult run = run_cli(config, {"status"});

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Only the first "{base}" is replaced; 6 is the length of "{base}". For ServerError the prefix
    // becomes "Connection failed: HTTP error: HTTP 503 from " followed by base_url and
    // "/api/auth/login: down for maintenance".
    std::string prefix = c.first_line_prefix;
    if (auto at = prefix.find("{base}"); at != std::string::npos) {
        prefix.replace(at, 6, sim.base_url());
    }
    // At least one line of standard error must start with the prefix; the rest of that line is not
    // checked.
    EXPECT_THAT(lines(run.err), testing::Contains(testing::StartsWith(prefix))) << run.err;
    // Checks the password the case used, the wrong one included.
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(c.password)));
    // Each case listed below sets push_opened to false, so none of them may leave a "ws_open"
    // record, the refused upgrade included.
    EXPECT_EQ(of_kind(sim.records(), "ws_open").empty(), !c.push_opened);
}

// A wrong password and a successful flag sent as the string "true" both count as a failed login; a
// body that is not JSON, a 503, and a 403 on the push upgrade each give their own prefix.
INSTANTIATE_TEST_SUITE_P(
    Dxtrade, DxtradeLoginFailures,
    ::testing::Values(
        // The answer is shown pretty-printed after the prefixes.
        LoginFailure{"WrongPassword", "{}", "wrong-password-77",
                     "Connection failed: login failed: Login failed: {", false},
        LoginFailure{"SuccessAsAString",
                     R"({"http":{"login_body":"{\"loginInfoTO\":{\"successful\":\"true\"}}"}})",
                     k_password, "Connection failed: login failed: Login failed: {", false},
        LoginFailure{"AnswerNotJson", R"({"http":{"login_body":"<html>maintenance</html>"}})",
                     k_password, "Connection failed: IO error: Failed to read JSON: ", false},
        LoginFailure{"ServerError",
                     R"({"http":{"login_status":503,"login_body":"down for maintenance"}})",
                     k_password,
                     "Connection failed: HTTP error: HTTP 503 from {base}/api/auth/login: down for "
                     "maintenance",
                     false},
        LoginFailure{"PushChannelRefused", R"({"push":{"reject_status":403}})", k_password,
                     "Connection failed: WebSocket error: ", false}),
    [](const auto& info) { return info.param.name; });

// One early-close case: push knobs as JSON object text, whether live trading is allowed, the exact
// expected standard output, an optional standard error line, and the exit status.
struct EarlyClose {
    std::string name;
    std::string push_knobs;
    bool allow_live;
    std::string expected_out;
    // An empty value skips the standard error check.
    std::string expected_err_line;
    int status;
};

void PrintTo(const EarlyClose& c, std::ostream* os) { *os << c.name; }

class DxtradePushClosedEarly : public ::testing::TestWithParam<EarlyClose> {};

// The server ends the push channel after the instruments and the two accounts' metrics, before
// the accounts: the snapshot stays incomplete and the connect still succeeds.
TEST_P(DxtradePushClosedEarly, LeavesAnIncompleteSnapshot) {
    const EarlyClose& c = GetParam();
    TempDir dir;
    // The knobs are wrapped as the value of a "push" object, so the scenario overrides only the
    // push behaviour.
    SimServer sim(write_scenario(dir, "demo.json", "{\"push\":" + c.push_knobs + "}"), dir);
    const auto config = write_config(
        dir, {.base_url = sim.base_url(), .password = k_password, .allow_live = c.allow_live});

    const ProcessResult run = run_cli(config, {"status"});

    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.expected_out);
    // An empty expected line means no particular standard error line is required.
    if (!c.expected_err_line.empty()) {
        EXPECT_EQ(count_line(run.err, c.expected_err_line), 1u) << run.err;
    }
    // Without a current account there is no switch to send.
    EXPECT_TRUE(requests_to(sim.records(), "/api/accounts/switch", "POST").empty());
}

// Status output with only the metrics block and zero positions and orders: the header lines for
// account, type and currency are absent because the accounts never arrived.
const std::string k_metrics_only_status =
    "=== Account Status ===\n"
    "\n"
    "--- Metrics ---\n"
    "Equity:             104235.87\n"
    "Cash Balance:        98750.12\n"
    "Available Funds:    187420.50\n"
    "Open P&L:             1485.75\n"
    "Initial Margin:      12500.00\n"
    "\n"
    "Positions: 0\n"
    "Orders:    0\n";

// A close frame and a dropped connection after three messages both end with the metrics-only
// status and exit 0; without allow_live the guard has no account to check, reports "account
// unknown" with paperMoney=None, and the run exits 1 with no output.
INSTANTIATE_TEST_SUITE_P(
    Dxtrade, DxtradePushClosedEarly,
    ::testing::Values(
        EarlyClose{"CloseFrame", R"({"close_after_messages":3})", true, k_metrics_only_status, "",
                   0},
        EarlyClose{"ConnectionDropped", R"({"close_after_messages":3,"close_mode":"drop"})", true,
                   k_metrics_only_status, "", 0},
        EarlyClose{"GuardWithoutAccount", R"({"close_after_messages":3})", false, "",
                   "Connection failed: live account guard: account unknown is not a paper "
                   "account (paperMoney=None). Set allow_live = true to trade on live accounts.",
                   1}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaline::e2e::support
