// Market data on the wire (the request bytes and the answers of a delayed AAPL quote), the
// quote the ticks make, which notices leave a stream running, and the message pacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ibkr/messages.h"
#include "core/ibkr/pacing.h"
#include "core/ibkr/quotes.h"
#include "core/ibkr/wire.h"
#include "core/state/account_state.h"

namespace tessaline::tws {
namespace {

// "00 00 00 07 35 ..." to bytes.
std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
        i += 2;
    }
    return out;
}

// "a|b|" notation: every '|' is a NUL.
std::string nul(std::string_view pipes) {
    std::string out(pipes);
    for (char& c : out) {
        if (c == '|') c = '\0';
    }
    return out;
}

// The frames a client reads from these bytes, decoded.
std::vector<Message> read_frames(const std::string& bytes) {
    FrameAssembler assembler;
    assembler.append(bytes.data(), bytes.size());
    std::vector<Message> out;
    for (;;) {
        auto frame = assembler.next();
        EXPECT_TRUE(frame.has_value());
        if (!frame || !*frame) break;
        auto message = decode_message(split_fields(**frame), 178);
        EXPECT_TRUE(message.has_value()) << message.error();
        if (message) out.push_back(std::move(*message));
    }
    return out;
}

TEST(TwsMarketData, RequestBytesMatchTheProtocolExample) {
    Contract aapl;
    aapl.symbol = "AAPL";
    aapl.sec_type = "STK";
    aapl.exchange = "SMART";
    aapl.currency = "USD";
    EXPECT_EQ(make_frame(encode_req_market_data_type(3).value()),
              from_hex("00 00 00 07 35 39 00 31 00 33 00"));
    EXPECT_EQ(make_frame(encode_req_mkt_data(5001, aapl).value()),
              from_hex("00 00 00 2e 31 00 31 31 00 35 30 30 31 00 30 00 41 41 50 4c 00 53 54 4b "
                       "00 00 00 00 00 53 4d 41 52 54 00 00 55 53 44 00 00 00 30 00 00 30 00 30 "
                       "00 00"));
    EXPECT_EQ(make_frame(encode_cancel_mkt_data(5001).value()),
              from_hex("00 00 00 09 32 00 32 00 35 30 30 31 00"));
    // By contract id: no symbol, type or currency, but the exchange.
    Contract by_id;
    by_id.con_id = 265598;
    by_id.exchange = "SMART";
    const std::string payload = encode_req_mkt_data(5002, by_id).value();
    EXPECT_EQ(payload, nul("1|11|5002|265598|||||||SMART|||||0||0|0||"));
    EXPECT_EQ(make_frame(payload).size(), 4u + 41u);
}

TEST(TwsMarketData, AnswersOfADelayedQuoteDecode) {
    const std::string bytes =
        make_frame(nul("58|1|5001|3|")) +
        make_frame(nul("4|2|5001|10167|Requested market data is not subscribed. Displaying "
                       "delayed market data.||")) +
        make_frame(nul("81|5001|0.01|9c0001|3|")) + make_frame(nul("1|6|5001|66|196.51|300|0|")) +
        make_frame(nul("1|6|5001|67|196.53|200|0|")) + make_frame(nul("2|6|5001|69|400|")) +
        make_frame(nul("45|6|5001|49|0|")) + make_frame(nul("46|6|5001|45|1714060800|")) +
        make_frame(nul("57|1|5001|"));
    // The lengths are those of the protocol example.
    EXPECT_EQ(bytes.substr(0, 4), from_hex("00 00 00 0c"));
    const auto m = read_frames(bytes);
    ASSERT_EQ(m.size(), 9u);
    const auto kind = std::get<MarketDataType>(m[0]);
    EXPECT_EQ(kind.req_id, 5001);
    EXPECT_EQ(kind.type, market_data_type::k_delayed);
    const auto notice = std::get<ErrorMessage>(m[1]);
    EXPECT_EQ(notice.id, 5001);
    EXPECT_EQ(notice.code, 10167);
    const auto params = std::get<TickReqParams>(m[2]);
    EXPECT_EQ(params.req_id, 5001);
    EXPECT_EQ(params.min_tick, 0.01);
    EXPECT_EQ(params.bbo_exchange, "9c0001");
    EXPECT_EQ(params.snapshot_permissions, 3);
    const auto bid = std::get<TickPrice>(m[3]);
    EXPECT_EQ(bid.req_id, 5001);
    EXPECT_EQ(bid.tick_type, tick::k_delayed_bid);
    EXPECT_EQ(bid.price, 196.51);
    EXPECT_EQ(bid.size, 300.0);
    EXPECT_EQ(bid.attributes, 0);
    const auto size = std::get<TickSize>(m[5]);
    EXPECT_EQ(size.tick_type, tick::k_delayed_bid_size);
    EXPECT_EQ(size.size, 400.0);
    EXPECT_EQ(std::get<TickGeneric>(m[6]).value, 0.0);
    EXPECT_EQ(std::get<TickString>(m[7]).value, "1714060800");
    EXPECT_EQ(std::get<TickSnapshotEnd>(m[8]).req_id, 5001);

    // A live bid with the can-auto-execute attribute; an old TICK_PRICE without size.
    const auto live = std::get<TickPrice>(read_frames(from_hex(
        "00 00 00 18 31 00 36 00 35 30 30 31 00 31 00 31 39 36 2e 35 30 00 35 30 30 00 31 00"))[0]);
    EXPECT_EQ(live.tick_type, tick::k_bid);
    EXPECT_EQ(live.price, 196.50);
    EXPECT_EQ(live.size, 500.0);
    EXPECT_EQ(live.attributes, 1);
    const auto old = std::get<TickPrice>(read_frames(make_frame(nul("1|1|5001|2|196.55|")))[0]);
    EXPECT_EQ(old.price, 196.55);
    EXPECT_EQ(old.size, std::nullopt);
    // The request id is found without decoding, and a cut tick is an error.
    EXPECT_EQ(peek_request_id(split_fields(nul("1|6|5001|x|"))), 5001);
    EXPECT_EQ(peek_request_id(split_fields(nul("81|5001|x|"))), 5001);
    for (const char* cut : {"1|6|5001|66|", "2|6|5001|", "58|1|", "81|"}) {
        EXPECT_FALSE(decode_message(split_fields(nul(cut)), 178).has_value()) << cut;
    }
}

TEST(TwsMarketData, NoticesThatLeaveAStreamRunning) {
    // Farm notices, delayed data shown, partly subscribed, competing session.
    for (const int code : {2104, 2106, 2158, 2107, 2108, 2119, 2103, 10167, 10090, 10091, 10197})
        EXPECT_TRUE(is_informational(code)) << code;
    // Not subscribed, no security definition, duplicate ticker id, too many tickers.
    for (const int code : {354, 10089, 10168, 200, 321, 322, 101, 100})
        EXPECT_FALSE(is_informational(code)) << code;
}

}  // namespace
}  // namespace tessaline::tws

namespace tessaline {
namespace {

TEST(IbkrQuote, TicksMakeTheQuote) {
    using tws::Message;
    struct Step {
        Message message;
        bool changes;
        PriceUpdate after;
    };
    PriceUpdate q;
    q.symbol = "AAPL";
    const auto with = [](PriceUpdate p, auto change) {
        change(p);
        return p;
    };
    PriceUpdate expected = q;
    const std::vector<Step> steps = {
        // Delayed bid with its size: the quote is delayed.
        {tws::TickPrice{1, 66, 196.51, 300.0, 0}, true,
         expected = with(expected,
                         [](PriceUpdate& p) {
                             p.bid = 196.51;
                             p.bid_size = 300.0;
                             p.delayed = true;
                         })},
        // A repeated size is set, not added.
        {tws::TickSize{1, 69, 300.0}, true, expected},
        {tws::TickPrice{1, 67, 196.53, 200.0, 0}, true,
         expected = with(expected,
                         [](PriceUpdate& p) {
                             p.ask = 196.53;
                             p.ask_size = 200.0;
                         })},
        {tws::TickPrice{1, 68, 196.52, 100.0, 0}, true,
         expected = with(expected,
                         [](PriceUpdate& p) {
                             p.last = 196.52;
                             p.last_size = 100.0;
                         })},
        // Volume in lots of 100.
        {tws::TickSize{1, 74, 1389.0}, true,
         expected = with(expected, [](PriceUpdate& p) { p.volume = 138900; })},
        // The request switched to live data; live ids follow.
        {tws::MarketDataType{1, 1}, true,
         expected = with(expected, [](PriceUpdate& p) { p.delayed = false; })},
        {tws::TickSize{1, 3, 700.0}, true,
         expected = with(expected, [](PriceUpdate& p) { p.ask_size = 700.0; })},
        // "No value now" withdraws the bid and its size.
        {tws::TickPrice{1, 1, -1.0, std::nullopt, 0}, true,
         expected = with(expected,
                         [](PriceUpdate& p) {
                             p.bid.reset();
                             p.bid_size.reset();
                             p.bid_withdrawn = true;
                         })},
        // High, close, tick parameters: nothing the quote shows.
        {tws::TickPrice{1, 6, 200.0, std::nullopt, 0}, false, expected},
        {tws::TickPrice{1, 75, 190.0, std::nullopt, 0}, false, expected},
        {tws::TickReqParams{1, 0.01, "9c0001", 3}, false, expected},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(apply_market_data(q, steps[i].message), steps[i].changes) << "step " << i;
        EXPECT_EQ(q, steps[i].after) << "step " << i;
    }
}

// Ticks through the quote book's quote into the account state, as the quote thread and the live
// session carry them: what the state then holds for the symbol.
TEST(IbkrQuote, AWithdrawnSideLeavesTheStateWithoutAPrice) {
    using tws::TickPrice;
    struct Case {
        const char* name;
        std::vector<tws::Message> ticks;
        std::optional<double> bid, bid_size, ask, last;
        bool bid_withdrawn, ask_withdrawn, delayed;
    };
    const TickPrice bid{1, 1, 10.0, 300.0, 1}, ask{1, 2, 10.5, 400.0, 1}, last{1, 4, 10.2, 5.0, 0};
    const std::vector<Case> cases = {
        {"quoted", {bid, ask, last}, 10.0, 300.0, 10.5, 10.2, false, false, false},
        {"bid -1",
         {bid, ask, last, TickPrice{1, 1, -1.0, 0.0, 1}},
         std::nullopt,
         std::nullopt,
         10.5,
         10.2,
         true,
         false,
         false},
        {"bid 0 with size 0",
         {bid, ask, TickPrice{1, 1, 0.0, 0.0, 1}},
         std::nullopt,
         std::nullopt,
         10.5,
         std::nullopt,
         true,
         false,
         false},
        {"delayed ask -1 stays delayed",
         {bid, ask, TickPrice{1, 67, -1.0, 0.0, 1}},
         10.0,
         300.0,
         std::nullopt,
         std::nullopt,
         false,
         true,
         true},
        {"bid back after -1",
         {bid, TickPrice{1, 1, -1.0, 0.0, 1}, TickPrice{1, 1, 9.9, 100.0, 1}},
         9.9,
         100.0,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
        // The last trade is history, not an offer: it stays.
        {"last -1",
         {last, TickPrice{1, 4, -1.0, 0.0, 0}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         10.2,
         false,
         false,
         false},
        {"bid size alone keeps the bid",
         {bid, tws::TickSize{1, 0, 700.0}},
         10.0,
         700.0,
         std::nullopt,
         std::nullopt,
         false,
         false,
         false},
    };
    for (const Case& c : cases) {
        AccountState state;
        PriceUpdate quote;
        quote.symbol = "AAPL";
        for (const auto& tick : c.ticks) {
            if (apply_market_data(quote, tick)) state.apply(update::Price{quote});
        }
        const PriceUpdate& held = state.quotes.at("AAPL");
        EXPECT_EQ(held.bid, c.bid) << c.name;
        EXPECT_EQ(held.bid_size, c.bid_size) << c.name;
        EXPECT_EQ(held.ask, c.ask) << c.name;
        EXPECT_EQ(held.last, c.last) << c.name;
        EXPECT_EQ(held.bid_withdrawn, c.bid_withdrawn) << c.name;
        EXPECT_EQ(held.ask_withdrawn, c.ask_withdrawn) << c.name;
        EXPECT_EQ(held.delayed, c.delayed) << c.name;
    }
}

// An update that leaves a side out (DXtrade's quotes do) is not a withdrawal.
TEST(IbkrQuote, ASideLeftOutKeepsItsPrice) {
    AccountState state;
    state.apply(update::Price{PriceUpdate{.bid = 10.0, .ask = 10.5, .symbol = "AAPL"}});
    state.apply(update::Price{PriceUpdate{.last = 10.2, .symbol = "AAPL"}});
    EXPECT_EQ(state.quotes.at("AAPL").bid, 10.0);
    EXPECT_EQ(state.quotes.at("AAPL").ask, 10.5);
}

TEST(IbkrQuote, QuotesKnownBeforeTheStreamAreSentWhenItStarts) {
    IbkrQuoteBook book;
    PriceUpdate known;
    known.symbol = "AAPL";
    known.bid = 196.5;
    known.delayed = true;
    PriceUpdate empty;
    empty.symbol = "MSFT";
    book.requests[1 << 30] = {{}, known};
    book.requests[(1 << 30) + 1] = {{}, empty};
    auto [sender, receiver] = make_update_channel();
    book.attach(sender);
    // Only the quote with a value; the one still waiting for its first tick follows later.
    EXPECT_EQ(receiver.try_recv().value(), StreamUpdate(update::Price{known}));
    EXPECT_FALSE(receiver.try_recv().has_value());
}

TEST(TwsPacing, AtMostTheLimitInAnySecondTheRestQueued) {
    using namespace std::chrono_literals;
    using Clock = tws::MessagePacer::Clock;
    const Clock::time_point t0{};
    tws::MessagePacer pacer(3);
    // (booked at, wait): three go at once, the next ones wait for the window to move on.
    const std::vector<std::pair<Clock::duration, Clock::duration>> steps = {
        {0ms, 0ms},     {0ms, 0ms}, {100ms, 0ms},  // the window's three
        {200ms, 800ms},                            // a second after the first
        {200ms, 800ms},                            // the second's turn: also at 1 s
        {300ms, 800ms},                            // at 1.1 s, queued behind them
        {5000ms, 0ms},                             // much later: room again
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        EXPECT_EQ(pacer.reserve(t0 + steps[i].first), steps[i].second) << "message " << i;
    }
    // Default limit, a burst of 120: the first 50 go, the next 50 one second later, and so on.
    tws::MessagePacer standard;
    std::vector<Clock::duration> waits;
    for (int i = 0; i < 120; ++i) waits.push_back(standard.reserve(t0));
    EXPECT_EQ(waits[49], 0ms);
    EXPECT_EQ(waits[50], 1s);
    EXPECT_EQ(waits[99], 1s);
    EXPECT_EQ(waits[100], 2s);
    // No limit.
    tws::MessagePacer off(0);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(off.reserve(t0), 0ms);
}

}  // namespace
}  // namespace tessaline
