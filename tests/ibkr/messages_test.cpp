/*
 * Tests for the TWS message decoder and the request encoders. Payloads are written in "a|b|"
 * notation and turned into NUL-ended fields, or built as field vectors, then passed to
 * decode_message with a server version, 178 unless given. A builder produces OPEN_ORDER fields for
 * any server version and any mix of optional blocks, so the decoder is checked across layouts.
 * Other tests require every truncated message to fail and malformed numbers to give errors. They
 * also check that unset markers become nullopt, that the request id can be read from the header
 * alone, and that the encoders produce exact payloads and version-dependent field counts.
 */
#include "core/ibkr/messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::tws {
namespace {

// "a|b|" notation: every '|' is a NUL.
std::string nul(std::string_view pipes) {
    std::string out(pipes);
    // The trailing '|' becomes a NUL too, so every field, the last included, ends with its
    // terminator as on the wire.
    for (char& c : out) {
        if (c == '|') c = '\0';
    }
    return out;
}

// The views point into `fields`, which the caller keeps alive for the whole call.
Decoded<Message> decode(const std::vector<std::string>& fields, int sv = 178) {
    std::vector<std::string_view> views(fields.begin(), fields.end());
    return decode_message(views, sv);
}

// The NUL payload is local, so it lives only for this call.
Decoded<Message> decode(std::string_view pipes, int sv = 178) {
    const std::string payload = nul(pipes);
    return decode_message(split_fields(payload), sv);
}

// An OPEN_ORDER for MKT BUY 100 TSLA as TWS sends it at `sv`, with optional blocks.
struct OpenOrderShape {
    // Each flag adds its optional block to the built message; combo_legs is the number of legs
    // written.
    bool delta_neutral = false;
    int combo_legs = 0;
    bool algo = false;
    bool condition = false;
    bool scale = false;
};

// Field by field, this builds an open order with id 13, contract 76792991 TSLA, BUY 100 MKT DAY,
// account DU1234567, ref-1, client 100, perm id 1376327563 and status PreSubmitted, which the
// layout test reads back.
std::vector<std::string> open_order_fields(int sv, OpenOrderShape shape = {}) {
    // This is the largest finite double, the same text that decodes as unset in the P&L test; it
    // is repeated nine and then six times below.
    const std::string max = "1.7976931348623157E308";
    std::vector<std::string> f = {"5",
                                  "13",
                                  "76792991",
                                  "TSLA",
                                  "STK",
                                  "",
                                  "0",
                                  "?",
                                  "",
                                  "SMART",
                                  "USD",
                                  "TSLA",
                                  "NMS",
                                  "BUY",
                                  "100",
                                  "MKT",
                                  "0.0",
                                  "0.0",
                                  "DAY",
                                  "",
                                  "DU1234567",
                                  "",
                                  "0",
                                  "ref-1",
                                  "100",
                                  "1376327563",
                                  "0",
                                  "0",
                                  "0",
                                  "",
                                  "1376327563.0/DU1234567/100",
                                  "",
                                  "",
                                  ""};
    // Below server version 177 one more empty field sits here, so the later layouts are one field
    // shorter at this point.
    if (sv < 177) f.push_back("");  // faProfile
    // The second of these fields, 20250101, is the good-till date the layout test expects.
    for (const char* v :
         {"",           "20250101", "",  "",  "", "0", "",  "-1", "0", "",  "",  "", "", "",
          "2147483647", "0",        "0", "0", "", "3", "0", "0",  "",  "0", "0", "", "0"})
        f.push_back(v);
    // The delta-neutral field is "None" when the block is present, and then eight more fields
    // follow; this is the 127 to 135 difference checked in the layout test.
    f.push_back(shape.delta_neutral ? "None" : "");
    f.push_back("");
    if (shape.delta_neutral) f.insert(f.end(), {"0", "", "", "", "", "0", "0", ""});
    for (const char* v : {"0", "0", "", "", "", "", ""}) f.push_back(v);
    // The leg count is written first, then eight fields for each leg.
    f.push_back(std::to_string(shape.combo_legs));
    for (int i = 0; i < shape.combo_legs; ++i) {
        f.insert(f.end(), {"1", "1", "BUY", "SMART", "0", "0", "", "-1"});
    }
    f.insert(f.end(), {"0", "0", "2147483647", "2147483647"});
    // A scale value of "0.5" brings seven more fields, while an empty one brings none.
    f.push_back(shape.scale ? "0.5" : "");
    if (shape.scale) f.insert(f.end(), {"", "", "", "0", "", "", "0"});
    f.insert(f.end(), {"", "0", "", "IB", "0", "0"});
    // An algo adds its name, a parameter count of 1 and one tag/value pair; without one, only an
    // empty name is written.
    if (shape.algo) {
        f.insert(f.end(), {"Adaptive", "1", "adaptivePriority", "Normal"});
    } else {
        f.push_back("");
    }
    // The last of these is the order state, which decodes to o.status.
    f.insert(f.end(), {"0", "0", "PreSubmitted"});
    for (int i = 0; i < 9; ++i) f.push_back(max);
    // Commission 1.25 and warning text "note" come here, after the nine large values.
    f.insert(f.end(), {"1.25", "", "", "USD", "note", "0", "0"});
    // A condition count of "1" is followed by nine condition fields; without a condition, the
    // count is "0".
    if (shape.condition) {
        f.insert(f.end(), {"1", "1", "a", "1", "100.5", "265598", "SMART", "0", "0", "0"});
    } else {
        f.push_back("0");
    }
    f.push_back("None");
    for (int i = 0; i < 6; ++i) f.push_back(max);
    f.insert(f.end(), {"0", "", "", "", "0", "1", "0", "0", "0"});
    // Trailing fields are added by server version: one each from 158, 160 and 162, and five from
    // 170, as the decoder reads them.
    if (sv >= 158) f.push_back("");
    if (sv >= 160) f.push_back("");
    if (sv >= 162) f.push_back("0");
    if (sv >= 170) f.insert(f.end(), {"2147483647", "2147483647", "Infinity", "", ""});
    return f;
}

TEST(TwsDecode, OpenOrderAtEveryLayout) {
    // These counts pin the builder itself, so a builder change that shifts fields shows up here
    // first.
    EXPECT_EQ(open_order_fields(178).size(), 127u);
    EXPECT_EQ(open_order_fields(178, {.delta_neutral = true}).size(), 135u);
    const OpenOrderShape shapes[] = {{},
                                     {.delta_neutral = true},
                                     {.combo_legs = 2},
                                     {.algo = true},
                                     {.condition = true},
                                     {.scale = true}};
    // The versions sit on both sides of each gate in the builder: 157 is below all of them, 169
    // and 170 sit around the five-field gate, and 176 and 177 sit around the dropped field.
    for (const int sv : {157, 158, 162, 169, 170, 176, 177, 178}) {
        for (const auto& shape : shapes) {
            const auto decoded = decode(open_order_fields(sv, shape), sv);
            ASSERT_TRUE(decoded.has_value()) << "sv " << sv << ": " << decoded.error();
            const auto& o = std::get<OpenOrder>(*decoded);
            EXPECT_EQ(o.order_id, 13);
            EXPECT_EQ(o.contract.symbol, "TSLA");
            EXPECT_EQ(o.contract.con_id, 76792991);
            EXPECT_EQ(o.action, "BUY");
            EXPECT_EQ(o.total_quantity, 100.0);
            EXPECT_EQ(o.order_type, "MKT");
            EXPECT_EQ(o.tif, "DAY");
            EXPECT_EQ(o.account, "DU1234567");
            EXPECT_EQ(o.order_ref, "ref-1");
            EXPECT_EQ(o.client_id, 100);
            EXPECT_EQ(o.perm_id, 1376327563);
            EXPECT_EQ(o.good_till_date, "20250101");
            EXPECT_EQ(o.status, "PreSubmitted");
            EXPECT_EQ(o.commission, 1.25);
            EXPECT_EQ(o.warning_text, "note");
        }
    }
}

TEST(TwsDecode, EveryTruncationOfAFullMessageFailsCleanly) {
    // Each full message must decode. The messages are an open order with delta-neutral, combo and
    // condition blocks, an order status, an account summary, a position, a P&L update, symbol
    // samples, contract details, an error, managed accounts and a next valid id.
    const std::vector<std::vector<std::string>> messages = {
        open_order_fields(178, {.delta_neutral = true, .combo_legs = 1, .condition = true}),
        {"3", "13", "Filled", "100", "0", "187.5", "1376327563", "0", "187.5", "100", "", "0"},
        {"63", "1", "9001", "DU1234567", "NetLiquidation", "100000.00", "USD"},
        {"61", "3", "DU1", "76792991", "TSLA", "STK", "", "0.0", "", "", "NASDAQ", "USD", "TSLA",
         "NMS", "500", "196.77"},
        {"94", "7", "12.5", "100.25", "-3"},
        {"79",  "11",  "2",   "265598", "AAPL",      "STK",       "NASDAQ",
         "USD", "2",   "CFD", "OPT",    "APPLE INC", "",          "38708077",
         "APC", "STK", "FWB", "EUR",    "0",         "APPLE INC", ""},
        {"10",
         "9000",
         "AAPL",
         "STK",
         "",
         "0",
         "",
         "SMART",
         "USD",
         "AAPL",
         "NMS",
         "NMS",
         "265598",
         "0.01",
         "",
         "LMT,MKT",
         "SMART,NASDAQ",
         "1",
         "0",
         "APPLE INC",
         "NASDAQ",
         "",
         "Technology",
         "Computers",
         "Computers",
         "US/Eastern",
         "20250324:0400-20250324:2000",
         "x",
         "",
         "",
         "1",
         "ISIN",
         "US0378331005",
         "1",
         "",
         "",
         "26,26",
         "",
         "COMMON",
         "0.0001",
         "0.0001",
         "100"},
        {"4", "2", "43", "202", "Order Canceled - reason:", ""},
        {"15", "1", "DU1,DU2"},
        {"9", "1", "43"},
    };
    for (const auto& full : messages) {
        // The second decode runs only on failure, to print the error.
        ASSERT_TRUE(decode(full).has_value()) << full[0] << ": " << decode(full).error();
        // The last field of ERR_MSG (advancedOrderRejectJson) is optional.
        const std::size_t shortest_ok = full[0] == "4" ? full.size() - 1 : full.size();
        // Every length from one field up to one short of complete must give an error, never a
        // partial message; the empty list is not tried.
        for (std::size_t n = 1; n < shortest_ok; ++n) {
            const std::vector<std::string> cut(full.begin(), full.begin() + n);
            EXPECT_FALSE(decode(cut).has_value()) << "message " << full[0] << " cut to " << n;
        }
    }
}

TEST(TwsDecode, MalformedValuesAreErrorsNotCrashes) {
    // Each case fails on a bad number, an empty field or a count that cannot fit, and must come
    // back as an error rather than crash.
    const char* cases[] = {
        "x|",                                  // message id not a number
        "|",                                   // empty message id
        "3|13|Filled|abc|0|0|1|0|0|1||0|",     // filled not a number
        "79|11|-1|",                           // negative count
        "79|11|99999999|1|A|STK|N|USD|0|d||",  // count past the end
        "5|x|",                                // order id not a number
        "9|1||",                               // empty next valid id
        "94|7|1.5|abc|0|",                     // unrealized P&L not a number
    };
    for (const char* c : cases) EXPECT_FALSE(decode(c).has_value()) << c;
    // Unknown messages are not errors: they are skipped.
    EXPECT_TRUE(std::holds_alternative<Unhandled>(decode("11|whatever|").value()));
}

TEST(TwsDecode, FieldsAndUnsetValues) {
    // Empty entries between commas and after the last comma are dropped from the account list.
    const auto accounts = std::get<ManagedAccounts>(decode("15|1|DU1234567,,DU7654321,|").value());
    EXPECT_EQ(accounts.accounts, (std::vector<std::string>{"DU1234567", "DU7654321"}));

    // Both the largest double and an empty field decode as unset P&L values.
    const auto pnl = std::get<PnlUpdate>(decode("94|7|12.5|1.7976931348623157E308||").value());
    EXPECT_EQ(pnl.req_id, 7);
    EXPECT_EQ(pnl.daily, 12.5);
    EXPECT_EQ(pnl.unrealized, std::nullopt);
    EXPECT_EQ(pnl.realized, std::nullopt);

    const auto status =
        std::get<OrderStatus>(decode("3|43|Cancelled|0|10|0|71270927|0|0|1||0|").value());
    EXPECT_EQ(status.order_id, 43);
    EXPECT_EQ(status.status, "Cancelled");
    EXPECT_EQ(status.filled, 0.0);
    EXPECT_EQ(status.remaining, 10.0);
    EXPECT_EQ(status.avg_fill_price, 0.0);
    EXPECT_EQ(status.perm_id, 71270927);

    // A position size that is not a number keeps the row with an unknown size.
    const auto position = std::get<PositionRow>(
        decode("61|3|DU1|76792991|TSLA|STK||0.0|||NASDAQ|USD|TSLA|NMS|n/a|196.77|").value());
    EXPECT_EQ(position.account, "DU1");
    EXPECT_EQ(position.contract.con_id, 76792991);
    EXPECT_EQ(position.position, std::nullopt);
    EXPECT_EQ(position.avg_cost, 196.77);

    const auto error = std::get<ErrorMessage>(
        decode("4|2|-1|2104|Market data farm connection is OK:usfarm|").value());
    // An id of -1 marks a notice tied to no request.
    EXPECT_EQ(error.id, -1);
    EXPECT_EQ(error.code, 2104);
    EXPECT_EQ(error.message, "Market data farm connection is OK:usfarm");

    // Below server version 176 the samples carry no description.
    const auto old =
        std::get<SymbolSamples>(decode("79|11|1|265598|AAPL|STK|NASDAQ|USD|0|", 175).value());
    ASSERT_EQ(old.descriptions.size(), 1u);
    EXPECT_EQ(old.descriptions[0].contract.primary_exchange, "NASDAQ");
    // At 178, each entry lists its derivative types after their count and then carries a
    // description and one more field. The second entry's count is 0.
    const auto samples = std::get<SymbolSamples>(
        decode("79|11|2|265598|AAPL|STK|NASDAQ|USD|5|CFD|OPT|IOPT|WAR|BAG|APPLE INC||"
               "38708077|APC|STK|FWB|EUR|0|APPLE INC||")
            .value());
    ASSERT_EQ(samples.descriptions.size(), 2u);
    EXPECT_EQ(samples.descriptions[0].derivative_sec_types.size(), 5u);
    EXPECT_EQ(samples.descriptions[1].contract.symbol, "APC");
    EXPECT_EQ(samples.descriptions[1].contract.description, "APPLE INC");
}

TEST(TwsDecode, ContractDataAcrossServerVersions) {
    const std::string tail =
        "LMT,MKT|SMART,NASDAQ|1|0|Soci\\u00e9t\\u00e9 G|NASDAQ||Technology|Computers|Computers|"
        "US/Eastern|20250324:0400-20250324:2000;20250325:CLOSED|20250324:0930-20250324:1600|||2|"
        "ISIN|US0378331005|CUSIP|037833100|1|||26,26||COMMON|";
    struct Case {
        int sv;
        std::string text;
    } cases[] = {
        {178,
         "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||" + tail + "0.0001|0.0001|100|"},
        {164,
         "10|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01||" + tail + "0.0001|0.0001|100|"},
        {163, "10|8|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01|1||" + tail + "0.0001|"},
        {157, "10|8|9000|AAPL|STK||0||SMART|USD|AAPL|NMS|NMS|265598|0.01|1||" + tail},
    };
    for (const auto& c : cases) {
        const auto decoded = decode(c.text, c.sv);
        ASSERT_TRUE(decoded.has_value()) << c.sv << ": " << decoded.error();
        const auto& d = std::get<ContractDetails>(*decoded);
        EXPECT_EQ(d.req_id, 9000);
        EXPECT_EQ(d.contract.con_id, 265598);
        EXPECT_EQ(d.min_tick, 0.01);
        EXPECT_EQ(d.long_name, "Soci\xC3\xA9t\xC3\xA9 G");
        EXPECT_EQ(d.contract.primary_exchange, "NASDAQ");
        // The decoder keeps the trading hours text as sent, with no space added after the ';'.
        EXPECT_EQ(d.trading_hours, "20250324:0400-20250324:2000;20250325:CLOSED");
        EXPECT_EQ(d.stock_type, "COMMON");
    }
}

TEST(TwsDecode, RequestIdIsReadFromTheHeader) {
    // peek_request_id reads the id from its fixed header place and ignores what follows, so
    // "garbage" or "x" later in the message does not matter.
    const std::string summary = nul("63|1|9001|DU1|garbage");
    EXPECT_EQ(peek_request_id(split_fields(summary)), 9001);
    const std::string pnl = nul("94|7|x|");
    EXPECT_EQ(peek_request_id(split_fields(pnl)), 7);
    const std::string status = nul("3|13|Filled|");
    // An order status carries an order id, not a request id, so nothing is found.
    EXPECT_EQ(peek_request_id(split_fields(status)), std::nullopt);
}

TEST(TwsEncode, RequestsMatchTheProtocolExamples) {
    EXPECT_EQ(encode_start_api(1).value(), nul("71|2|1||"));
    EXPECT_EQ(encode_req_managed_accounts().value(), nul("17|1|"));
    EXPECT_EQ(encode_req_positions().value(), nul("61|1|"));
    EXPECT_EQ(encode_req_all_open_orders().value(), nul("16|1|"));
    EXPECT_EQ(encode_req_account_summary(9001, "All", "NetLiquidation,TotalCashValue,$LEDGER:ALL")
                  .value(),
              nul("62|1|9001|All|NetLiquidation,TotalCashValue,$LEDGER:ALL|"));
    EXPECT_EQ(encode_cancel_account_summary(9001).value(), nul("63|1|9001|"));
    EXPECT_EQ(encode_req_pnl(5, "DU1234567", "").value(), nul("92|5|DU1234567||"));
    EXPECT_EQ(encode_req_matching_symbols(11, "AAPL").value(), nul("81|11|AAPL|"));
    // At 178, a cancel ends with an extra empty field that the 168 form leaves out.
    EXPECT_EQ(encode_cancel_order(178, 43, "").value(), nul("4|1|43||"));
    EXPECT_EQ(encode_cancel_order(168, 43, "").value(), nul("4|1|43|"));
    // Contract-data requests at 178 end with one more empty field than at 175.
    EXPECT_EQ(encode_req_contract_data(178, 7, "AAPL").value(),
              nul("9|8|7|0|AAPL|STK|||||SMART||USD|||0||||"));
    EXPECT_EQ(encode_req_contract_data(175, 7, "AAPL").value(),
              nul("9|8|7|0|AAPL|STK|||||SMART||USD|||0|||"));
}

TEST(TwsEncode, PlaceOrderMatchesTheRecordedFrames) {
    // The StockOrder fields are, in order: action, quantity, order type, limit price, time in
    // force and account.
    const StockOrder market{"BUY", 100, "MKT", std::nullopt, "DAY", "DU1234567"};
    const StockOrder limit{"SELL", 10, "LMT", 187.25, "GTC", "DU1234567"};
    const auto mkt = encode_place_order(178, 42, "AAPL", market).value();
    const auto lmt = encode_place_order(178, 43, "AAPL", limit).value();
    // The exact sizes, 187 and 193 bytes, pin the whole payload along with the string comparison.
    EXPECT_EQ(mkt.size(), 187u);
    EXPECT_EQ(mkt,
              nul("3|42|0|AAPL|STK|||||SMART||USD|||||BUY|100|MKT|||DAY||DU1234567||0||1|0|0|0|"
                  "0|0|0|0||0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|||0||0|"
                  "0|0|0|||||||0|||||||||0|0|0||||0|||"));
    EXPECT_EQ(lmt.size(), 193u);
    EXPECT_EQ(lmt,
              nul("3|43|0|AAPL|STK|||||SMART||USD|||||SELL|10|LMT|187.25||GTC||DU1234567||0||1|"
                  "0|0|0|0|0|0|0||0|||||||0||-1|0|||0|||0|0||0||||||0|||||0|||||||||||0|||0|0|"
                  "||0||0|0|0|0|||||||0|||||||||0|0|0||||0|||"));
    // A limit price on a market order is not sent.
    StockOrder stray = market;
    // With order type MKT, the encoder leaves the limit-price field empty, so the bytes equal the
    // plain market order.
    stray.limit_price = 5.0;
    EXPECT_EQ(encode_place_order(178, 42, "AAPL", stray).value(), mkt);
    // The order reference goes between origin and transmit.
    StockOrder tagged = market;
    tagged.order_ref = "3f1c-ref";
    std::string with_ref = mkt;
    // The 16 replaced bytes are "DU1234567||0||1|" with its NULs (9 + 7). The reference fills the
    // empty field between the 0 and the 1.
    with_ref.replace(with_ref.find(nul("DU1234567||0||1|")), 16, nul("DU1234567||0|3f1c-ref|1|"));
    EXPECT_EQ(encode_place_order(178, 42, "AAPL", tagged).value(), with_ref);
}

TEST(TwsEncode, PlaceOrderFieldCountFollowsTheServerVersion) {
    const StockOrder order{"BUY", 1, "MKT", std::nullopt, "DAY", "DU1"};
    // The field count rises at each version gate up to 115 at 169 to 176, then drops by one from
    // 177.
    const std::pair<int, std::size_t> counts[] = {{157, 110}, {158, 111}, {160, 112},
                                                  {162, 113}, {166, 114}, {169, 115},
                                                  {176, 115}, {177, 114}, {178, 114}};
    for (const auto& [sv, count] : counts) {
        const auto payload = encode_place_order(sv, 1, "AAPL", order).value();
        EXPECT_EQ(split_fields(payload).size(), count) << "sv " << sv;
    }
    // A NUL inside the symbol would split it into two fields, so encoding fails. The length-5
    // constructor keeps the embedded NUL in the string.
    EXPECT_FALSE(encode_place_order(178, 1, std::string("AA\0PL", 5), order).has_value());
}

}  // namespace
}  // namespace tessaline::tws
