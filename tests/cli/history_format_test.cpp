#include "cli/history_format.h"

#include <gtest/gtest.h>

namespace tessaline {
namespace {

std::string render(HistoryFormat format, const OrderBatches& batches) {
    std::string out;
    write_history(format, history_order(batches), [&](std::string_view text) { out += text; });
    return out;
}

Order full_order() {
    Order order;
    order.transactionTime = "2024-05-01T14:30:00.123Z";
    order.instrument = "AAPL";
    order.side = "BUY";
    order.type = "LIMIT";
    order.status = "COMPLETED";
    order.quantity = 100;
    order.limitPrice = 187.5;
    order.averagePrice = 187.4321;
    order.filledQuantity = 100;
    order.timeInForce = "DAY";
    order.orderChainId = "777";
    return order;
}

TEST(HistoryFormatTest, FormatNamesAreExact) {
    EXPECT_EQ(history_format("json"), HistoryFormat::Json);
    EXPECT_EQ(history_format("csv"), HistoryFormat::Csv);
    EXPECT_EQ(history_format("table"), HistoryFormat::Table);
    EXPECT_EQ(history_format("JSON"), HistoryFormat::Table);
    EXPECT_EQ(history_format("CSV"), HistoryFormat::Table);
}

TEST(HistoryFormatTest, SortIsStableByTransactionTimeElseIssueTimeElseEmpty) {
    const auto make = [](std::optional<std::string> tx, std::optional<std::string> issue,
                         std::string id) {
        Order order;
        order.transactionTime = std::move(tx);
        order.issueTime = std::move(issue);
        order.orderChainId = std::move(id);
        return order;
    };
    const OrderBatches batches = {
        {make("2024-05-02T00:00:00Z", std::nullopt, "a"),
         make(std::nullopt, "2024-05-01T00:00:00Z", "b"),
         make("2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z", "c")},
        {make(std::nullopt, std::nullopt, "d"), make("2024-05-02T00:00:00Z", std::nullopt, "e"),
         make(std::nullopt, std::nullopt, "f"), make("2024-05-01T00:00:00Z", std::nullopt, "g")},
    };
    std::string ids;
    for (const Order* order : history_order(batches)) ids += *order->orderChainId;
    EXPECT_EQ(ids, "dfbcgae");
}

TEST(HistoryFormatTest, CsvQuotesOnlyFieldsThatNeedIt) {
    struct Case {
        const char* text;
        const char* field;
    } cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"cr\rhere", "\"cr\rhere\""},
        {" spaced ", " spaced "},
    };
    for (const auto& c : cases) {
        std::string out;
        append_csv_field(out, c.text);
        EXPECT_EQ(out, c.field);
    }
}

TEST(HistoryFormatTest, CsvRows) {
    Order bare;
    Order quoted = full_order();
    quoted.instrument = "BRK,B";
    quoted.tif = "GTC";
    quoted.status = "REJECTED \"no\"";
    const std::string csv = render(HistoryFormat::Csv, {{full_order(), bare, quoted}});
    EXPECT_EQ(csv,
              "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
              "order_chain_id\n"
              ",,,,,,,,,,\n"
              "2024-05-01T14:30:00.123Z,AAPL,BUY,LIMIT,COMPLETED,100.0,187.5000,187.4321,100.0,"
              "DAY,777\n"
              "2024-05-01T14:30:00.123Z,\"BRK,B\",BUY,LIMIT,\"REJECTED \"\"no\"\"\",100.0,"
              "187.5000,187.4321,100.0,GTC,777\n");
}

TEST(HistoryFormatTest, TableRows) {
    Order bare;
    Order issued;
    issued.issueTime = "2024-04-30T09:00:00Z";
    issued.quantity = 2.25;
    const std::string table = render(HistoryFormat::Table, {{full_order(), bare, issued}});
    EXPECT_EQ(table,
              "Time                 Symbol     Side     Type      Qty      Limit       Fill   "
              "Filled     Status\n" +
                  std::string(96, '-') +
                  "\n"
                  "--                   ?             ?        ?      0.0         --         --"
                  "       --          ?\n"
                  "2024-04-30T09:00:00  ?             ?        ?      2.2         --         --"
                  "       --          ?\n"
                  "2024-05-01T14:30:00  AAPL        BUY    LIMIT    100.0     187.50     187.43"
                  "    100.0  COMPLETED\n");
}

TEST(HistoryFormatTest, JsonIsOnePrettyArrayEndingInALineBreak) {
    Order order;
    order.instrument = "AAPL";
    order.quantity = 5;
    const std::string json = render(HistoryFormat::Json, {{order, order}});
    ASSERT_FALSE(json.empty());
    EXPECT_EQ(json.substr(0, 8), "[\n  {\n  ");
    EXPECT_NE(json.find("    \"instrument\": \"AAPL\""), std::string::npos) << json;
    EXPECT_NE(json.find("    \"quantity\": 5.0"), std::string::npos) << json;
    EXPECT_NE(json.find("  },\n  {\n"), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 6), "  }\n]\n");
}

TEST(HistoryFormatTest, LongListingsArriveInFewLargeChunks) {
    OrderBatches batches(1);
    batches[0].assign(20000, full_order());
    std::size_t chunks = 0;
    std::size_t bytes = 0;
    write_history(HistoryFormat::Csv, history_order(batches), [&](std::string_view text) {
        ++chunks;
        bytes += text.size();
    });
    EXPECT_GT(bytes, 20000u * 80);
    EXPECT_LT(chunks, bytes / 32768);
}

}  // namespace
}  // namespace tessaline
