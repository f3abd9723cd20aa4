// lookup, locate, order-history and probe-history through the real tessaline-cli against
// tessaline-sim: what the commands print, and what the simulator received.
#include <date/tz.h>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/support/fixtures.h"

namespace tessaline::e2e::support {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// This password is written into every configuration this file creates, and each run then moves it
// into that run's keyring.
const char* const k_password = "demo-password-2024";

// Reads the whole file; a file that is missing or cannot be opened gives an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every line gets a trailing newline, the last one too, to match output that ends in one: {"a",
// ""} gives "a\n\n", and an empty list gives "".
std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// One simulator with the trading scenario (plus overrides) and a configuration for it.
struct SimSetup {
    // Members are built in declaration order, so dir exists before the scenario and the
    // configuration are written into it and before sim starts. config is written once here without
    // allow_live, for the tests that run tessaline-cli on it directly.
    explicit SimSetup(const std::string& overrides = "{}", bool allow_live = false)
        : sim(write_scenario(dir, "trading.json", overrides), dir),
          config(write_config(dir, {.base_url = sim.base_url(), .password = k_password})),
          allow_live(allow_live) {}

    // Each run gets a configuration of its own: loading one moves its plain-text credentials
    // into that run's private keyring and rewrites the file without them.
    ProcessResult run(const std::vector<std::string>& args) {
        // runs is incremented first, so the files are config-1.toml, config-2.toml and so on, and
        // no run loads a file that an earlier run rewrote.
        const auto fresh = write_config(
            dir, {.base_url = sim.base_url(), .password = k_password, .allow_live = allow_live},
            "config-" + std::to_string(++runs) + ".toml");
        return run_cli(fresh, args);
    }

    // Must stay the first member: sim and config are built from it in the initializer list.
    TempDir dir;
    SimServer sim;
    std::filesystem::path config;
    // Applies to the per-run files only; config above never sets it.
    bool allow_live;
    int runs = 0;
};

// The REST header set, in order, after what the HTTP client adds itself.
void expect_rest_headers(const RecordEntry& request, const SimServer& sim) {
    // Host, User-Agent and Content-Length are dropped before the comparison. ElementsAre then
    // demands exactly these names in exactly this order, so a header that is added, missing or
    // moved fails the check.
    std::vector<std::string> names;
    for (const auto& name : request.header_names()) {
        if (name != "Host" && name != "User-Agent" && name != "Content-Length") {
            names.push_back(name);
        }
    }
    EXPECT_THAT(names,
                ElementsAre("Content-Type", "Accept", "Accept-Language", "Accept-Encoding",
                            "X-Requested-With", "X-CSRF-Token", "X-Atmosphere-tracking-id",
                            "Sec-CH-UA", "Sec-CH-UA-Mobile", "Sec-CH-UA-Platform", "Sec-Fetch-Dest",
                            "Sec-Fetch-Mode", "Sec-Fetch-Site", "Origin", "Referer", "Cookie"))
        << request.target;
    // The token must match this value exactly.
    EXPECT_EQ(request.header("X-CSRF-Token"), "c7f1b2e4-5d3a-4f60-9a8b-0e2d4c6f8a1b");
    // Origin is the base URL itself, and Referer is the same URL with a trailing slash.
    EXPECT_EQ(request.header("Origin"), sim.base_url());
    EXPECT_EQ(request.header("Referer"), sim.base_url() + "/");
    // value_or("") turns a missing header into an empty string, so the matcher fails instead of an
    // empty optional being read.
    EXPECT_THAT(request.header("Cookie").value_or(""), HasSubstr("JSESSIONID="));
    // Only presence is checked: the tracking id must be sent and non-empty, but its value is not
    // fixed.
    EXPECT_FALSE(request.header("X-Atmosphere-tracking-id").value_or("").empty());
}

// ---------------------------------------------------------------------------------------------
// lookup

TEST(LookupCommand, PrintsFirstMatchAndInstrumentDetailsPerSymbol) {
    // Per-symbol answers for both endpoints. AAPL is complete, GME has only some fields plus two
    // borrow flags, TSLA's match has no name, BROKEN's search fails with a 503, HTML passes the
    // search but its info is not JSON, and NONE finds nothing.
    SimSetup setup(R"({"lookup": {
        "suggest": {
          "AAPL": {"json": {"root": {"suggests": [{"id": 3401, "name": "AAPL",
            "description": "Apple Inc.", "type": "STOCK", "exchange": "NASDAQ"},
            {"name": "AAPU"}]}}},
          "GME": {"json": {"root": {"suggests": [{"name": "GME", "type": "STOCK"}]}}},
          "TSLA": {"json": {"root": {"suggests": [{"description": "no name here"}]}}},
          "BROKEN": {"status": 503, "text": "<html>down</html>"},
          "HTML": {"json": {"root": {"suggests": [{"name": "HTML"}]}}},
          "NONE": {"json": {"root": {"suggests": []}}}
        },
        "info": {
          "AAPL": {"json": {"symbol": "AAPL", "quantityIncrement": 1, "priceIncrement": 0.01,
            "multiplier": 100, "open": true, "additionalFields": {"easyToBorrow": "true"}}},
          "GME": {"json": {"symbol": "GME", "open": false,
            "additionalFields": {"EASY_TO_BORROW": "N", "easyToBorrow": "true"}}},
          "TSLA": {"json": {"symbol": "TSLA", "additionalFields": {"EASY_TO_BORROW": "False"}}},
          "HTML": {"text": "<html><body>maintenance</body></html>"}
        }}})");

    // The symbols are given in lower case, with failures mixed among successes, so one failing
    // symbol must not stop the rest.
    const ProcessResult run =
        setup.run({"lookup", "aapl", "broken", "gme", "none", "tsla", "html"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Only the fields an answer carries are printed, and a symbol whose search failed or found
    // nothing prints no block. GME carries both borrow flags and shows HTB; AAPL's easyToBorrow
    // "true" shows ETB; TSLA's "False" is shown as it came, marked raw. HTML prints only its
    // header because its info failed.
    EXPECT_EQ(run.out, join_lines({
                           "=== AAPL ===",
                           "Description: Apple Inc.",
                           "Type:        STOCK",
                           "Exchange:    NASDAQ",
                           "Borrow:      ETB (Easy to Borrow)",
                           "Qty Incr:    1",
                           "Price Incr:  0.01",
                           "Multiplier:  100",
                           "Market Open: Yes",
                           "",
                           "",
                           "=== GME ===",
                           "Type:        STOCK",
                           "Borrow:      HTB (Hard to Borrow)",
                           "Market Open: No",
                           "",
                           "",
                           "=== TSLA ===",
                           "Description: no name here",
                           "Borrow:      False (raw)",
                           "",
                           "=== HTML ===",
                       }));
    const std::string url = setup.sim.base_url();
    // The error quotes the full request URL and the response body, and it must appear exactly
    // once.
    EXPECT_EQ(
        count_line(run.err, "Symbol search failed for 'BROKEN': HTTP error: HTTP 503 from " + url +
                                "/api/suggest/multiasset?text=BROKEN&instrumentTypes=STOCK&"
                                "instrumentTypes=ETF&groupBy=NONE: <html>down</html>"),
        1u)
        << run.err;
    EXPECT_EQ(count_line(run.err, "No results for 'NONE'"), 1u) << run.err;
    // Only the start is fixed; the rest is the JSON reader's own message.
    EXPECT_THAT(run.err, HasSubstr("Instrument info failed for 'HTML': IO error: Failed to read "
                                   "JSON: "));

    // Six searches, one per symbol, failures included.
    const auto searches = requests_to(setup.sim.records(), "/api/suggest/multiasset");
    ASSERT_EQ(searches.size(), 6u);
    EXPECT_EQ(searches[0].method, "GET");
    // The query holds the upper-cased symbol plus fixed instrument types and grouping.
    EXPECT_EQ(searches[0].target,
              "/api/suggest/multiasset?text=AAPL&instrumentTypes=STOCK&instrumentTypes=ETF&"
              "groupBy=NONE");
    expect_rest_headers(searches[0], setup.sim);
    const auto infos = requests_to(setup.sim.records(), "/api/instruments/info");
    ASSERT_EQ(infos.size(), 4u);  // not for BROKEN and NONE
    // Info is requested by symbol with fixed extra parameters and carries the same REST header set
    // as the search.
    EXPECT_EQ(infos[0].target,
              "/api/instruments/info?symbol=AAPL&timezoneOffset=-300&withExDividends=true");
    expect_rest_headers(infos[0], setup.sim);
}

TEST(TerminalOutput, ServerTextsLoseTheirControlCharacters) {
    // ESC sequences (colour, clear screen, window title ended by BEL), a C1 CSI (U+009B), a
    // carriage return; a no-break space (U+00A0) and a tab stay.
    SimSetup setup(R"({"lookup": {
        "suggest": {
          "ESC": {"json": {"root": {"suggests": [{"name": "ESC",
            "description": "Red\u001b[31mText\u009b2J\r\u00a0x\ty"}]}}},
          "BROKEN": {"status": 503, "text": "<b>\u001b]0;title\u0007\u001b[2J</b>"}
        },
        "info": {"ESC": {"json": {"symbol": "ESC",
          "additionalFields": {"EASY_TO_BORROW": "\u001b[5m\u007f"}}}}},
      "locate": {"issue": {"TSLA": {"json": {"status": "ERROR",
        "message": "No\u001b[1A\u001b[2K shares"}}}}})");

    // The lookup of ESC shows the cleaning on stdout, and BROKEN's error body shows it on stderr.
    const ProcessResult lookup = setup.run({"lookup", "esc", "broken"});
    EXPECT_EQ(lookup.status, 0) << lookup.err;
    EXPECT_EQ(lookup.out, join_lines({"=== ESC ===", "Description: Red?[31mText?2J?\u00a0x\ty",
                                      "Borrow:      ?[5m? (raw)", ""}));
    EXPECT_THAT(lookup.err, HasSubstr(": <b>?]0;title??[2J</b>\n"));

    // A rejected issue carries the server's message into both the error line and the [sls] trace,
    // and both copies are cleaned.
    const ProcessResult locate = setup.run({"locate", "request", "TSLA", "10", "-d", "D"});
    EXPECT_EQ(locate.status, 1);
    EXPECT_THAT(locate.err, HasSubstr("Short locate issue rejected: No?[1A?[2K shares\n"));
    EXPECT_THAT(locate.err, HasSubstr("[sls] issue REJECTED by server: No?[1A?[2K shares\n"));

    // The raw bytes of both streams of both runs are checked: no ESC, BEL, CR or DEL, and no C2
    // 9B, the UTF-8 form of U+009B.
    for (const ProcessResult* run : {&lookup, &locate}) {
        for (const std::string* text : {&run->out, &run->err}) {
            EXPECT_EQ(text->find_first_of("\x1b\x07\r\x7f"), std::string::npos) << *text;
            EXPECT_EQ(text->find("\xc2\x9b"), std::string::npos) << *text;
        }
    }
}

TEST(LookupCommand, UpperCasesTheQueryAndEncodesItAsAQueryValue) {
    SimSetup setup;
    // One argument has characters that must be escaped in a query value, and the other has a
    // letter that grows when upper-cased.
    const ProcessResult run = setup.run({"lookup", "a&b c/é", "straße"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Neither search finds anything, and stdout still gets a single newline.
    EXPECT_EQ(run.out, "\n");
    // Upper-casing covers more than ASCII: é becomes É, and ß becomes SS.
    EXPECT_EQ(count_line(run.err, "No results for 'A&B C/É'"), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "No results for 'STRASSE'"), 1u) << run.err;
    const auto searches = requests_to(setup.sim.records(), "/api/suggest/multiasset");
    ASSERT_EQ(searches.size(), 2u);
    // The upper-cased text is percent-encoded: & as %26, space as %20, / as %2F, and É as its
    // UTF-8 bytes %C3%89.
    EXPECT_EQ(searches[0].target,
              "/api/suggest/multiasset?text=A%26B%20C%2F%C3%89&instrumentTypes=STOCK&"
              "instrumentTypes=ETF&groupBy=NONE");
    // STRASSE needs no escaping.
    EXPECT_EQ(searches[1].target,
              "/api/suggest/multiasset?text=STRASSE&instrumentTypes=STOCK&instrumentTypes=ETF&"
              "groupBy=NONE");
}

// ---------------------------------------------------------------------------------------------
// locate

TEST(LocateCommand, ListsDestinationsAndRequestsFromTheSnapshot) {
    // The default trading scenario's snapshot holds two destinations and two locate orders.
    SimSetup setup;
    const ProcessResult destinations = setup.run({"locate", "destinations"});
    EXPECT_EQ(destinations.status, 0) << destinations.err;
    // Each destination is indented by two spaces under the heading.
    EXPECT_EQ(destinations.out,
              join_lines({"=== Short Locate Destinations ===", "  LOCATE-ETB", "  LOCATE-HTB"}));

    const ProcessResult list = setup.run({"locate", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    // A fixed-width table: a header, 76 dashes, then one row per request. The quoted request shows
    // its numbers, with TotalCost 500 × 0.0125 = 6.25; the pending one shows "--" in every column
    // it has no value for.
    EXPECT_EQ(list.out,
              join_lines({
                  "ID           Symbol     ReqQty     Status     AvailQty   Rate/Share  TotalCost",
                  std::string(76, '-'),
                  "55012        GME           500     Quoted          500       0.0125       6.25",
                  "55013        TSLA          200    Pending           --           --         --",
              }));
}

TEST(LocateCommand, SnapshotWithoutLocateData) {
    // Empty destination and order lists in the snapshot give the two "No ..." messages.
    SimSetup setup(R"({"short_locate": {"destinations": [], "orders": []}})");
    const ProcessResult destinations = setup.run({"locate", "destinations"});
    EXPECT_EQ(destinations.out, "No short locate destinations available.\n");
    const ProcessResult list = setup.run({"locate", "list"});
    EXPECT_EQ(list.out, "No short locate requests.\n");

    // Without a destination nothing is sent.
    const ProcessResult request = setup.run({"locate", "request", "aapl", "100"});
    // With no destination in the snapshot and no -d given, the command fails before sending
    // anything.
    EXPECT_EQ(request.status, 1);
    EXPECT_EQ(
        count_line(request.err, "No short locate destinations available. Cannot submit request."),
        1u)
        << request.err;
    // The simulator received no issue request.
    EXPECT_TRUE(requests_to(setup.sim.records(), "/api/shortlocate/issue").empty());
}

TEST(LocateCommand, RequestWaitsForTheQuoteOfItsSymbol) {
    SimSetup setup;
    // With no -d, the command picks a destination from the snapshot itself.
    const ProcessResult run = setup.run({"locate", "request", "gme", "100"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Symbol shows the argument as typed, while the request carries it upper-cased. Total Cost is
    // 100 × 0.0125 = 1.25, and the accept and decline hints repeat the quote's ID.
    EXPECT_EQ(run.out, join_lines({
                           "=== Short Locate Result ===",
                           "ID:          SLR-20240611-000123",
                           "Symbol:      gme",
                           "Requested:   100 shares",
                           "Status:      Quoted",
                           "Available:   100 shares",
                           "Rate/Share:  $0.0125",
                           "Total Cost:  $1.25",
                           "Expires:     2024-06-11T15:30:00Z",
                           "",
                           "To accept:  tessaline-cli locate accept SLR-20240611-000123",
                           "To decline: tessaline-cli locate decline SLR-20240611-000123",
                       }));
    // stderr names the destination it chose: LOCATE-ETB, the first one the destinations listing
    // shows.
    EXPECT_EQ(count_line(run.err, "Using destination: LOCATE-ETB"), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "Requesting short locate: GME x 100 shares via LOCATE-ETB..."),
              1u);
    EXPECT_EQ(count_line(run.err, "Waiting for quote (up to 30s)..."), 1u);

    // One POST whose parameters all travel in the query (account, upper-cased symbol and
    // quantity), with an empty body.
    const auto issues = requests_to(setup.sim.records(), "/api/shortlocate/issue");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].method, "POST");
    EXPECT_EQ(issues[0].target, "/api/shortlocate/issue?accountId=1058813&symbol=GME&quantity=100");
    EXPECT_EQ(issues[0].body, "");
    expect_rest_headers(issues[0], setup.sim);

    // The audit log sits in the configuration's directory; a request leaves two lines, one before
    // it went out and one with its outcome.
    const auto audit = lines(read_text(setup.dir.path() / "audit.log"));
    ASSERT_EQ(audit.size(), 2u);
    // Both lines carry the action, symbol and quantity; only the outcome differs.
    for (const auto& [line, outcome] : {std::pair{audit[0], "sent"}, {audit[1], "accepted"}}) {
        EXPECT_THAT(line, HasSubstr(R"("action":"short_locate_request")"));
        EXPECT_THAT(line, HasSubstr(R"("symbol":"GME")"));
        EXPECT_THAT(line, HasSubstr(R"("quantity":100)"));
        EXPECT_THAT(line, HasSubstr(fmt::format(R"("outcome":"{}")", outcome)));
    }

    const std::string url = setup.sim.base_url() + issues[0].target;
    // Each [sls] trace line follows a bracketed prefix, hence the leading "] ". The lines show the
    // method with the full URL, the cookie key names, how many cookies Set-Cookie updated, and the
    // response body.
    EXPECT_THAT(run.err, HasSubstr("] [sls] POST " + url + " (issue)\n"));
    EXPECT_THAT(run.err, HasSubstr("] [sls] Cookie keys: ["));
    EXPECT_THAT(run.err, HasSubstr("] [sls] issue Set-Cookie received: 1 cookies updated\n"));
    EXPECT_THAT(run.err, HasSubstr("] [sls] issue response (200): {\"status\":\"SUBMITTED\","
                                   "\"message\":\"Locate request accepted\"}\n"));
    // Cookie values are never traced.
    EXPECT_THAT(run.err, Not(HasSubstr("JSESSIONID=")));
}

// The snapshot has no destinations, but -d names one, so the request still goes out. The only push
// is a PROCESSING status, 100 ms after the issue.
TEST(LocateCommand, RequestWithDestinationOptionAndAPendingFirstEvent) {
    SimSetup setup(R"({"short_locate": {"destinations": [], "orders": []},
      "locate": {"issue": {"AAPL": {"push": [{"delay_ms": 100, "message":
        {"type": "SHORT_LOCATE_STATUS", "body": {"requestId": "R-77", "symbol": "AAPL",
         "quantity": 50, "status": "PROCESSING"}}}]}}}})");
    const ProcessResult run = setup.run({"locate", "request", "aapl", "50", "-d", "DESK-1"});

    EXPECT_EQ(run.status, 0) << run.err;
    // A pending first event ends the wait: the result shows its ID and the status Pending, with no
    // quantities, cost or hints.
    EXPECT_EQ(run.out,
              join_lines({"=== Short Locate Result ===", "ID:          R-77", "Symbol:      AAPL",
                          "Requested:   50 shares", "Status:      Pending"}));
    EXPECT_EQ(count_line(run.err, "Requesting short locate: AAPL x 50 shares via DESK-1..."), 1u);
    // An explicit destination is used as given, without the "Using destination" line.
    EXPECT_THAT(run.err, Not(HasSubstr("Using destination")));
    const auto issues = requests_to(setup.sim.records(), "/api/shortlocate/issue");
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].target, "/api/shortlocate/issue?accountId=1058813&symbol=AAPL&quantity=50");
}

TEST(LocateCommand, RequestFailures) {
    // An ERROR or FAILED status in a 200 body gives "issue rejected" with the message, or "unknown
    // error" when there is none. A 400 with a message, or with an empty message and an error,
    // gives "REJECTED:" with that text. A 400 with HTML gives the status line and URL, and the
    // trace shows the body.
    struct Case {
        std::string name;
        std::string issue_spec;
        std::string error_line;
        std::string trace;
    } cases[] = {
        {"in-body ERROR", R"({"json": {"status": "ERROR", "message": "No shares available"}})",
         "Request failed: HTTP error: Short locate issue rejected: No shares available",
         "[sls] issue REJECTED by server: No shares available"},
        {"in-body FAILED without message", R"({"json": {"status": "FAILED"}})",
         "Request failed: HTTP error: Short locate issue rejected: unknown error",
         "[sls] issue REJECTED by server: unknown error"},
        {"400 with message", R"({"status": 400, "json": {"message": "Symbol not shortable"}})",
         "Request failed: HTTP error: REJECTED: Symbol not shortable",
         "[sls] HTTP 400 response body: {\"message\":\"Symbol not shortable\"}"},
        {"400 with empty message and an error",
         R"({"status": 400, "json": {"message": "", "error": "Account not enabled"}})",
         "Request failed: HTTP error: REJECTED: Account not enabled",
         "[sls] issue FAILED: HTTP status 400 Bad Request for url ("},
        {"400 with an HTML page", R"({"status": 400, "text": "<html>bad</html>"})",
         "Request failed: HTTP error: Short locate issue failed: HTTP status 400 Bad Request for "
         "url (",
         "body=<html>bad</html>"},
    };
    for (const auto& c : cases) {
        // The case's answer is spliced into the scenario as TSLA's issue entry.
        SimSetup setup(R"({"locate": {"issue": {"TSLA": )" + c.issue_spec + "}}}");
        const ProcessResult run = setup.run({"locate", "request", "TSLA", "10", "-d", "D"});
        // Every failure exits with 1 and prints nothing on stdout.
        EXPECT_EQ(run.status, 1) << c.name << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_THAT(run.err, HasSubstr(c.error_line)) << c.name;
        EXPECT_THAT(run.err, HasSubstr(c.trace)) << c.name;
        // None of the failures gets as far as waiting for a quote.
        EXPECT_THAT(run.err, Not(HasSubstr("Waiting for quote"))) << c.name;
    }
}

TEST(LocateCommand, RequestRejectsAQuantityBelowOne) {
    SimSetup setup;
    // A zero quantity and a negative one are both refused before any request, with exit status 1.
    for (const char* quantity : {"0", "-5"}) {
        const ProcessResult run = setup.run({"locate", "request", "GME", quantity, "-d", "D"});
        EXPECT_EQ(run.status, 1) << quantity;
        EXPECT_EQ(count_line(run.err, "Quantity must be a positive number."), 1u) << run.err;
    }
    // No issue request was sent for either quantity.
    EXPECT_TRUE(requests_to(setup.sim.records(), "/api/shortlocate/issue").empty());
}

TEST(LocateCommand, RequestTimesOutWhenNoQuoteArrives) {
    // A quote for another symbol does not end the wait.
    SimSetup setup(R"({"locate": {"issue": {"*": {"push": [{"delay_ms": 100, "message":
        {"type": "SHORT_LOCATE_QUOTE", "body": {"id": "X1", "symbol": "TSLA",
         "availableQuantity": 5}}}]}}}})");
    // The "*" entry answers every symbol, so NVDA's issue is accepted, but the only quote pushed
    // is for TSLA.
    const ProcessResult run = setup.run({"locate", "request", "NVDA", "10", "-d", "D"});
    // A timeout is not an error: the exit status is 0 and stdout stays empty.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(count_line(run.err, "Timed out waiting for locate quote."), 1u) << run.err;
}

TEST(LocateCommand, RequestEndsWhenThePushChannelGoesAway) {
    // The simulator ends the channel 200 ms after accepting the request, before any quote.
    struct Case {
        // Either "close_frame" or "drop", written into the scenario's push settings.
        std::string close_mode;
        std::string reader_line;  // the reader's line, or the start of it
        // The close frame's line is fixed, but the drop's line ends with an error text, so only
        // its start is matched.
        bool whole_line;
    } cases[] = {
        {"close_frame", "[ws] Server sent Close frame \u2014 stream ending", true},
        {"drop", "[ws] Stream error (closing): ", false},
    };
    for (const auto& c : cases) {
        // GME's issue is accepted with SUBMITTED; 200 ms later the simulator ends the channel in
        // the way close_mode gives, with no quote sent before.
        SimSetup setup(R"({"push": {"close_mode": ")" + c.close_mode + R"("},
          "locate": {"issue": {"GME": {"json": {"status": "SUBMITTED"},
            "push": [{"delay_ms": 200, "close": true}]}}}})");
        const ProcessResult run = setup.run({"locate", "request", "gme", "100"});

        // Losing the channel ends the wait with exit status 0 and nothing on stdout.
        EXPECT_EQ(run.status, 0) << c.close_mode << "\n" << run.err;
        EXPECT_EQ(run.out, "") << c.close_mode;
        // The reader's line, then the command's.
        const auto err = lines(run.err);
        // The reader's line is searched for only after the waiting line. If the waiting line is
        // missing, the search starts at the end and the assertion below fails.
        const auto waiting = std::find(err.begin(), err.end(), "Waiting for quote (up to 30s)...");
        // When whole_line is set the line is compared exactly; otherwise rfind(..., 0) == 0 tests
        // for the prefix.
        const auto reader = std::find_if(waiting, err.end(), [&](const std::string& line) {
            return c.whole_line ? line == c.reader_line : line.rfind(c.reader_line, 0) == 0;
        });
        ASSERT_NE(reader, err.end()) << c.close_mode << "\n" << run.err;
        // "WS disconnected." must come after the reader's line, and the next check requires it
        // exactly once.
        EXPECT_NE(std::find(reader, err.end(), "WS disconnected."), err.end())
            << c.close_mode << "\n"
            << run.err;
        EXPECT_EQ(count_line(run.err, "WS disconnected."), 1u) << run.err;
        // The wait ended on the disconnect, not on the 30 s timeout.
        EXPECT_THAT(run.err, Not(HasSubstr("Timed out waiting for locate quote."))) << c.close_mode;

        // The server ended the one channel after it had accepted the request.
        const auto records = setup.sim.records();
        // The first HTTP request to the issue path and the first closed channel in the simulator's
        // record.
        const auto issue = std::find_if(records.begin(), records.end(), [](const auto& entry) {
            return entry.kind == "http" && entry.path == "/api/shortlocate/issue";
        });
        const auto closed = std::find_if(records.begin(), records.end(), [](const auto& entry) {
            return entry.kind == "ws_closed";
        });
        ASSERT_NE(issue, records.end()) << c.close_mode;
        ASSERT_NE(closed, records.end()) << c.close_mode;
        // Positions in the record give the order: the issue came before the close.
        EXPECT_LT(issue - records.begin(), closed - records.begin()) << c.close_mode;
        // The simulator closed the channel, not the client.
        EXPECT_EQ(closed->by, "server") << c.close_mode;
        // There is a single ws_open: the client did not open another channel after losing the
        // first.
        EXPECT_EQ(std::count_if(records.begin(), records.end(),
                                [](const auto& entry) { return entry.kind == "ws_open"; }),
                  1)
            << c.close_mode;
    }
}

TEST(LocateCommand, AcceptAndDecline) {
    // "*" answers every id, and the named ids override it: 55013's accept fails in its body, and
    // BAD's decline gets a 404.
    const std::string overrides = R"({"locate": {
        "accept": {"*": {"json": {"status": "ACCEPTED"}},
                   "55013": {"json": {"status": "FAILED", "message": "Offer expired"}}},
        "decline": {"*": {"json": {}},
                    "BAD": {"status": 404, "json": {"error": "Unknown locate"}}}}})";
    SimSetup s(overrides);

    const ProcessResult accepted = s.run({"locate", "accept", "55012"});
    EXPECT_EQ(accepted.status, 0) << accepted.err;
    EXPECT_EQ(accepted.out, "Locate 55012 accepted.\n");

    // A FAILED body status gives "accept rejected" with the message, and the issue path's [sls]
    // "REJECTED by server" trace does not appear.
    const ProcessResult refused = s.run({"locate", "accept", "55013"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(count_line(refused.err,
                         "Failed to accept locate 55013: HTTP error: Short locate "
                         "accept rejected: Offer expired"),
              1u)
        << refused.err;
    EXPECT_THAT(refused.err, Not(HasSubstr("REJECTED by server")));

    // An id with a space and an ampersand is printed as given and encoded only in the query.
    const ProcessResult declined = s.run({"locate", "decline", "a b&c"});
    EXPECT_EQ(declined.status, 0) << declined.err;
    EXPECT_EQ(declined.out, "Locate a b&c declined.\n");

    // The 404's error member becomes the REJECTED text.
    const ProcessResult unknown = s.run({"locate", "decline", "BAD"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(count_line(unknown.err,
                         "Failed to decline locate BAD: HTTP error: REJECTED: Unknown locate"),
              1u)
        << unknown.err;

    const auto accepts = requests_to(s.sim.records(), "/api/shortlocate/accept");
    // Both accepts were sent, the refused one too.
    ASSERT_EQ(accepts.size(), 2u);
    // Accept names the order as shortLocateOrderId and sends no body.
    EXPECT_EQ(accepts[0].target,
              "/api/shortlocate/accept?accountId=1058813&shortLocateOrderId=55012");
    EXPECT_EQ(accepts[0].body, "");
    const auto declines = requests_to(s.sim.records(), "/api/shortlocate/decline");
    ASSERT_EQ(declines.size(), 2u);
    // Decline names it locateId, with "a b&c" encoded as a%20b%26c.
    EXPECT_EQ(declines[0].target, "/api/shortlocate/decline?accountId=1058813&locateId=a%20b%26c");
    expect_rest_headers(declines[0], s.sim);

    // Each answer is in the audit log beside the configuration: a line before it went out and
    // one with its outcome.
    const auto audit = lines(read_text(s.dir.path() / "audit.log"));
    // Two lines per command, in call order: "sent" before the request, then "accepted", or
    // "rejected: " followed by the same error text that stderr shows.
    const struct {
        const char* action;
        const char* locate;
        const char* outcome;
    } expected[] = {
        {"short_locate_accept", "55012", "sent"},
        {"short_locate_accept", "55012", "accepted"},
        {"short_locate_accept", "55013", "sent"},
        {"short_locate_accept", "55013",
         "rejected: HTTP error: Short locate accept rejected: "
         "Offer expired"},
        {"short_locate_decline", "a b&c", "sent"},
        {"short_locate_decline", "a b&c", "accepted"},
        {"short_locate_decline", "BAD", "sent"},
        {"short_locate_decline", "BAD", "rejected: HTTP error: REJECTED: Unknown locate"},
    };
    // Exactly one line per expected entry.
    ASSERT_EQ(audit.size(), std::size(expected)) << read_text(s.dir.path() / "audit.log");
    // Both actions log the id under order_id, and every line names an account.
    for (std::size_t i = 0; i < audit.size(); ++i) {
        EXPECT_THAT(audit[i], HasSubstr(fmt::format(R"("action":"{}")", expected[i].action)));
        EXPECT_THAT(audit[i], HasSubstr(fmt::format(R"("order_id":"{}")", expected[i].locate)));
        EXPECT_THAT(audit[i], HasSubstr(fmt::format(R"("outcome":"{}")", expected[i].outcome)));
        EXPECT_THAT(audit[i], HasSubstr(R"("account":")"));
    }
}

TEST(LocateCommand, AnAnswerTheAuditLogCannotRecordIsNotSent) {
    // The log's path is taken by a directory before the run.
    SimSetup s(R"({"locate": {"accept": {"*": {"json": {"status": "ACCEPTED"}}}}})");
    // A directory where the log would be: no line can be written.
    std::filesystem::create_directory(s.dir.path() / "audit.log");
    const ProcessResult run = s.run({"locate", "accept", "55012"});
    // The command fails before the request: the audit line could not be written, so the accept was
    // never sent.
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("short_locate_accept not sent: cannot write the audit log"));
    // The simulator saw no accept.
    EXPECT_TRUE(requests_to(s.sim.records(), "/api/shortlocate/accept").empty());
}

// ---------------------------------------------------------------------------------------------
// order-history

const char* const k_history_range =
    "Requesting order history: 2024-03-10 05:00:00 UTC to "
    "2024-03-11 03:59:59.999 UTC (ET)";

// 2024-03-10 is the day New York moves to daylight saving time, so its day lasts 23 hours: from
// midnight EST, 05:00 UTC, to one millisecond before midnight EDT, 03:59:59.999 UTC on the 11th.
TEST(OrderHistoryCommand, CsvOfADaylightSavingDaySortedByTime) {
    SimSetup setup;
    const ProcessResult run =
        setup.run({"order-history", "--from", "2024-03-10", "--to", "2024-03-10", "-o", "csv"});

    EXPECT_EQ(run.status, 0) << run.err;
    // Rows are sorted by time, with the one that has no time first. Quantities have one decimal
    // and prices four, and empty fields stay empty.
    EXPECT_EQ(run.out, join_lines({
                           "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,"
                           "tif,order_chain_id",
                           ",GME,BUY,STOP,REJECTED,10.0,,,,IOC,880103",
                           "2024-03-10T13:00:00Z,TSLA,SELL,MARKET,CANCELED,-25.0,,,,GTC,880102",
                           "2024-03-10T14:16:00Z,AAPL,BUY,LIMIT,COMPLETED,100.0,187.5000,"
                           "187.4321,100.0,DAY,880101",
                       }));
    EXPECT_EQ(count_line(run.err, k_history_range), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "3 orders found."), 1u) << run.err;

    const auto posts = requests_to(setup.sim.records(), "/api/orders/historyToOrders");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].method, "POST");
    // The range in milliseconds: 1710046800000 is 2024-03-10T05:00:00Z and 1710129599999 is
    // 2024-03-11T03:59:59.999Z, 23 hours less one millisecond apart.
    EXPECT_EQ(posts[0].target, "/api/orders/historyToOrders?from=1710046800000&to=1710129599999");
    // The range travels in the query, and the POST body is empty.
    EXPECT_EQ(posts[0].body, "");
    expect_rest_headers(posts[0], setup.sim);
}

TEST(OrderHistoryCommand, TableAfterSwitchingAccount) {
    // allow_live lets the command switch to 1058814, which the next test shows is not a paper
    // account.
    SimSetup setup("{}", /*allow_live=*/true);
    const ProcessResult run = setup.run(
        {"order-history", "--account", "1058814", "--from", "2024-03-10", "--to", "2024-03-10"});

    EXPECT_EQ(run.status, 0) << run.err;
    // The table shows times without the Z and a missing value as "--", and it rounds prices to two
    // decimals: 187.4321 becomes 187.43, and 187.5 becomes 187.50.
    EXPECT_EQ(run.out,
              join_lines({
                  "Time                 Symbol     Side     Type      Qty      Limit       Fill"
                  "   Filled     Status",
                  std::string(96, '-'),
                  "--                   GME         BUY     STOP     10.0         --         --"
                  "       --   REJECTED",
                  "2024-03-10T13:00:00  TSLA       SELL   MARKET    -25.0         --         --"
                  "       --   CANCELED",
                  "2024-03-10T14:16:00  AAPL        BUY    LIMIT    100.0     187.50     187.43"
                  "    100.0  COMPLETED",
              }));
    EXPECT_EQ(count_line(run.err, "Switched to account 1058814"), 1u) << run.err;
    const auto switches = requests_to(setup.sim.records(), "/api/accounts/switch");
    ASSERT_FALSE(switches.empty());
    // The last switch is the one to the requested account; earlier ones come from connecting.
    EXPECT_EQ(switches.back().target, "/api/accounts/switch?accountId=1058814");
}

// Without allow_live, only a paper account of this login may be switched to: nothing is sent
// for any other.
TEST(OrderHistoryCommand, SwitchOnlyToAPaperAccountOfThisLogin) {
    SimSetup setup;
    // 1058814 belongs to the login but is not paper (paperMoney=Some(false)), while 1077777's flag
    // is None.
    const struct {
        std::string account;
        std::string flag;
    } cases[] = {{"1058814", "Some(false)"}, {"1077777", "None"}};
    for (const auto& c : cases) {
        // -a is the short form of --account. Neither run gets as far as asking for history.
        const ProcessResult run = setup.run({"order-history", "-a", c.account});
        EXPECT_EQ(run.status, 1) << c.account;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(count_line(run.err, "Failed to switch to account " + c.account +
                                          ": live account guard: account " + c.account +
                                          " is not a paper account (paperMoney=" + c.flag +
                                          "). Set allow_live = true to trade on live accounts."),
                  1u)
            << run.err;
    }
    // The connects switched to their own paper account; nothing else was asked for.
    for (const auto& request : requests_to(setup.sim.records(), "/api/accounts/switch"))
        EXPECT_EQ(request.target, "/api/accounts/switch?accountId=1058813");
    // No history was requested in either run.
    EXPECT_TRUE(requests_to(setup.sim.records(), "/api/orders/historyToOrders").empty());
}

TEST(OrderHistoryCommand, JsonAndQuotedCsvFields) {
    // One order whose instrument holds a comma and whose status holds quotes arrives 200 ms after
    // the request; the QUOTE message sent with it adds no row.
    SimSetup setup(R"({"history": {"delay_ms": 200, "orders": [
        {"orderId": 1, "instrument": "BRK,B", "status": "REJECTED \"late\"", "quantity": 5,
         "orderChainId": "c1", "modifiedTime": 1710080160000}],
      "messages": [{"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 1}]}]}})");
    const ProcessResult csv = setup.run(
        {"order-history", "--from", "2024-03-10", "--to", "2024-03-10", "--output", "csv"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    // A field with a comma or a quote is quoted, with inner quotes doubled: REJECTED "late"
    // becomes "REJECTED ""late""". 1710080160000 is 14:16:00 UTC on 2024-03-10, quantity 5 prints
    // as 5.0, and fields the order lacks stay empty.
    EXPECT_EQ(csv.out,
              join_lines({
                  "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,"
                  "tif,order_chain_id",
                  "2024-03-10T14:16:00Z,\"BRK,B\",BUY,,\"REJECTED \"\"late\"\"\",5.0,,,,,c1",
              }));

    const ProcessResult json =
        setup.run({"order-history", "--from", "2024-03-10", "--to", "2024-03-10", "-o", "json"});
    EXPECT_EQ(json.status, 0) << json.err;
    // The size check keeps both substr calls inside the string.
    ASSERT_GT(json.out.size(), 10u);
    // Pretty-printed JSON: an array of objects whose members are indented by four spaces, with
    // transactionTime written as an ISO time in UTC.
    EXPECT_EQ(json.out.substr(0, 8), "[\n  {\n  ");
    EXPECT_THAT(json.out, HasSubstr("\n    \"instrument\": \"BRK,B\",\n"));
    EXPECT_THAT(json.out, HasSubstr("\n    \"transactionTime\": \"2024-03-10T14:16:00Z\",\n"));
    EXPECT_EQ(json.out.substr(json.out.size() - 6), "  }\n]\n");
}

TEST(OrderHistoryCommand, NothingArrives) {
    // Upper-case JSON is not a format name: the table would be printed, had anything arrived.
    SimSetup setup(R"({"history": {"orders": []}})");
    // "JSON" in upper case is not taken as a format name; with no orders, stdout stays empty
    // either way.
    const ProcessResult run = setup.run({"order-history", "-o", "JSON"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(count_line(run.err, "No orders found for the specified date range."), 1u) << run.err;
}

TEST(OrderHistoryCommand, RefusedRequestIsAnError) {
    // A 500 from the history endpoint is an error exit that quotes the URL and the body, and it is
    // not reported as an empty result.
    SimSetup setup(R"({"history": {"status": 500, "text": "history unavailable"}})");
    const ProcessResult run =
        setup.run({"order-history", "--from", "2024-03-10", "--to", "2024-03-10"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(
        count_line(run.err, "Request failed: HTTP error: HTTP 500 from " + setup.sim.base_url() +
                                "/api/orders/historyToOrders?from=1710046800000&to="
                                "1710129599999: history unavailable"),
        1u)
        << run.err;
    EXPECT_THAT(run.err, Not(HasSubstr("No orders found")));
}

TEST(OrderHistoryCommand, BadDates) {
    // One setup serves all three cases.
    SimSetup setup;
    // 2024-02-30 has the right shape but is no real day, while 10.03.2024 has the wrong shape.
    struct Case {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--from", "2024-02-30"},
         "Invalid date '2024-02-30': input is out of range (expected YYYY-MM-DD)"},
        {{"--to", "2024-02-30"}, "Invalid date '2024-02-30': input is out of range"},
        {{"--from", "10.03.2024"},
         "Invalid date '10.03.2024': input contains invalid characters (expected YYYY-MM-DD)"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"order-history"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // Each invalid date exits with 1 and its own message, and no request is sent.
        const ProcessResult run = setup.run(args);
        EXPECT_EQ(run.status, 1) << c.line;
        EXPECT_EQ(count_line(run.err, c.line), 1u) << run.err;
    }
    EXPECT_TRUE(requests_to(setup.sim.records(), "/api/orders/historyToOrders").empty());
}

// Milliseconds of midnight in New York of the New York day that contains `instant`.
long long new_york_midnight_of(long long instant) {
    // The instant is turned into New York local time, cut to its day, and that local midnight is
    // turned back into UTC. For 1710129599999, which is 23:59:59.999 EDT on 2024-03-10, the day is
    // 2024-03-10, and its midnight, still in EST, is 1710046800000. New York's clock changes at
    // 2:00, not at midnight, so to_sys has one answer.
    const auto* ny = date::locate_zone("America/New_York");
    const auto local =
        ny->to_local(date::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(instant)));
    const auto midnight = ny->to_sys(date::local_days{date::floor<date::days>(local)});
    return std::chrono::duration_cast<std::chrono::milliseconds>(midnight.time_since_epoch())
        .count();
}

// The range the simulator was asked for.
std::pair<long long, long long> requested_range(const RecordEntry& post) {
    // Both values stay 0 if the target does not match, and the EXPECT reports it.
    long long from = 0;
    long long to = 0;
    // sscanf must fill both numbers, so it must return 2.
    EXPECT_EQ(std::sscanf(post.target.c_str(), "/api/orders/historyToOrders?from=%lld&to=%lld",
                          &from, &to),
              2)
        << post.target;
    return {from, to};
}

TEST(OrderHistoryCommand, DefaultRangeIsNeverInvertedWhenTheLocalDateIsAhead) {
    // UTC+14: the local date is ahead of New York's for most of the day.
    SimSetup setup(R"({"history": {"orders": []}})");
    // run_cli runs on setup.config with TZ set, so only the local time zone differs from the other
    // runs.
    const ProcessResult run =
        run_cli(setup.config, {"order-history"}, {.environment = {{"TZ", "Pacific/Kiritimati"}}});
    EXPECT_EQ(run.status, 0) << run.err;
    const auto posts = requests_to(setup.sim.records(), "/api/orders/historyToOrders");
    ASSERT_EQ(posts.size(), 1u);
    const auto [from, to] = requested_range(posts[0]);
    // The start must not lie after the end, even while the local date is a day ahead of New
    // York's.
    EXPECT_LE(from, to);
    // Midnight of the New York day, whichever the local date is.
    EXPECT_EQ(from, new_york_midnight_of(to));
}

// ---------------------------------------------------------------------------------------------
// probe-history

TEST(ProbeHistoryCommand, DumpsTheOrderEventsOfToday) {
    // The history arrives 200 ms after the request, with batch_size 3 and a QUOTE message sent
    // alongside.
    SimSetup setup(R"({"history": {"delay_ms": 200, "batch_size": 3,
      "orders": [{"orderId": 1, "instrument": "AAPL", "quantity": 5, "orderChainId": "c1"}],
      "messages": [{"type": "QUOTE", "body": [{"symbol": "AAPL", "bid": 1}]}]}})");
    const ProcessResult run = setup.run({"probe-history"});

    EXPECT_EQ(run.status, 0) << run.err;
    // stdout holds a heading with the account and count, then the orders as pretty JSON, then the
    // total.
    const auto out = lines(run.out);
    ASSERT_GE(out.size(), 3u) << run.out;
    EXPECT_EQ(out.front(), "=== ORDERS event: account=1058813 count=1 ===");
    EXPECT_EQ(out[1], "{");
    EXPECT_THAT(run.out, HasSubstr("\n  \"instrument\": \"AAPL\",\n"));
    EXPECT_EQ(out.back(), "Total orders received: 1");

    // Before the POST the command lists the orders the channel's handshake delivered, three in
    // this scenario, each with its chain id; the one without a chain id shows "?".
    EXPECT_EQ(count_line(run.err, "Orders from WS handshake: 3"), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "  [handshake] AAPL WORKING chain=771203"), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "  [handshake] GME PENDING_NEW chain=?"), 1u) << run.err;
    EXPECT_EQ(count_line(run.err, "POST sent, listening for WS response..."), 1u);
    // The QUOTE message is reported as an other event.
    EXPECT_EQ(count_line(run.err, "[ws] other event: Discriminant(6)"), 1u) << run.err;

    const auto posts = requests_to(setup.sim.records(), "/api/orders/historyToOrders");
    ASSERT_EQ(posts.size(), 1u);
    // The POST's own range, whose start is at most its end.
    const auto [from, to] = requested_range(posts[0]);
    EXPECT_LE(from, to);
    // stderr repeats the two numbers the POST carried, followed by both ends as readable times.
    EXPECT_THAT(run.err, HasSubstr("POST /api/orders/historyToOrders from=" + std::to_string(from) +
                                   " to=" + std::to_string(to) + " ("));
    // The start in New York time, the end in local time (UTC here).
    EXPECT_THAT(run.err, ::testing::ContainsRegex(
                             " \\(20[0-9-]+ 00:00:00 E[SD]T -> 20[0-9-]+ [0-9:.]+ \\+00:00\\)\n"));
}

}  // namespace
}  // namespace tessaline::e2e::support
