/*
 * Tests HistoryListing, which takes orders in batches and writes them, sorted, as a table, as CSV
 * or as a pretty JSON array through a callback that may be called several times. The sort is
 * stable, by transaction time, else issue time, else an empty key, compared byte by byte, and the
 * tests hold it against std::stable_sort on the same keys. Rows are checked against fmt with the
 * same widths and decimals, CSV quoting against append_csv_field, and JSON against JsonWriter with
 * write_order_json. The inputs are orders built from edge numbers and texts. A listing built from
 * many batches must equal the header plus each order's row rendered alone, in sorted order.
 */
#include "cli/history_format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cli/utf8_text.h"
#include "core/model/json_writer.h"
#include "core/model/order_json.h"

namespace tessaline {
namespace {

// Adds all the orders as one batch and gathers every chunk the listing writes.
std::string render(HistoryFormat format, const std::vector<Order>& orders) {
    HistoryListing listing(format);
    listing.add(orders);
    std::string out;
    listing.write([&](std::string_view text) { out += text; });
    return out;
}

// The reference sort key: transaction time when present, else issue time, else empty text, which
// sorts before any other.
std::string_view sort_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

// The orders sorted the plain way: stable, by the key texts.
std::vector<Order> sorted_plainly(std::vector<Order> orders) {
    std::stable_sort(orders.begin(), orders.end(),
                     [](const Order& a, const Order& b) { return sort_key(a) < sort_key(b); });
    return orders;
}

// The chain ids of a CSV listing (the last field of each row), in listed order.
std::vector<std::string> listed_chain_ids(const std::vector<std::vector<Order>>& batches) {
    HistoryListing listing(HistoryFormat::Csv);
    for (const auto& batch : batches) listing.add(batch);
    std::string csv;
    listing.write([&](std::string_view text) { csv += text; });
    std::vector<std::string> ids;
    // Skips the header line. On empty text, npos + 1 wraps to 0 and the loop doesn't run.
    std::size_t line_start = csv.find('\n') + 1;
    while (line_start < csv.size()) {
        const std::size_t line_end = csv.find('\n', line_start);
        // The last comma before the line end starts the chain id, so the ids used must hold no
        // comma or line break.
        const std::size_t comma = csv.rfind(',', line_end);
        ids.push_back(csv.substr(comma + 1, line_end - comma - 1));
        line_start = line_end + 1;
    }
    return ids;
}

// An order with every field the rows show set. Its time has milliseconds, which the table cuts
// off.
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
    // Only the exact lowercase names select JSON or CSV, and anything else, uppercase included,
    // falls back to Table.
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
    const std::vector<std::vector<Order>> batches = {
        {make("2024-05-02T00:00:00Z", std::nullopt, "a"),
         make(std::nullopt, "2024-05-01T00:00:00Z", "b"),
         make("2024-05-01T00:00:00Z", "2024-06-01T00:00:00Z", "c")},
        {make(std::nullopt, std::nullopt, "d"), make("2024-05-02T00:00:00Z", std::nullopt, "e"),
         make(std::nullopt, std::nullopt, "f"), make("2024-05-01T00:00:00Z", std::nullopt, "g")},
    };
    std::string ids;
    for (const std::string& id : listed_chain_ids(batches)) ids += id;
    // Keys: d and f are empty, b has only an issue time of 05-01, c and g have 05-01, and a and e
    // have 05-02. Empty keys sort first, then b, c and g tie across two batches and keep arrival
    // order, as do a and e, giving "dfbcgae". c's later issue time is ignored because c has a
    // transaction time.
    EXPECT_EQ(ids, "dfbcgae");
}

// Keys that share their first 8, 16 or 24 bytes, keys that start others, embedded zero bytes
// and bytes above 0x7f (which compare as unsigned).
const std::string k_tricky_keys[] = {
    "",
    "a",
    std::string("a\0", 2),
    std::string("a\0\0", 3),
    "a\x01",
    "\x7f",
    "\x80",
    "\xff",
    "2024-05-01",
    std::string("2024-05-") + std::string(8, '\0'),
    "2024-05-01T14:30",
    "2024-05-01T14:30\xc3\xa9",
    "2024-05-01T14:30:00Z",
    "2024-05-01T14:30:00.12",
    "2024-05-01T14:30:00.123",
    "2024-05-01T14:30:00.1234",
    std::string("2024-05-01T14:30:00.1234") + '\0',
    "2024-05-01T14:30:00.12345Z",
    "2024-05-01T14:30:00.12346Z",
    "2024-05-01T14:30:00.1234\x80",
};

TEST(HistoryFormatTest, SortComparesKeysByteByByteAndKeepsTiesInArrivalOrder) {
    // Each order carries its arrival position; the expected order is a stable sort of the
    // positions by the key texts.
    const auto check = [](const std::vector<std::optional<std::string>>& transaction,
                          const std::vector<std::optional<std::string>>& issue,
                          std::size_t batch_size) {
        // Splits the orders into batches of batch_size and gives each its position as chain id.
        // The expected order is a stable sort of those positions.
        std::vector<std::vector<Order>> batches;
        std::vector<std::size_t> expected(transaction.size());
        std::vector<std::string> keys(transaction.size());
        for (std::size_t i = 0; i < transaction.size(); ++i) {
            if (i % batch_size == 0) batches.emplace_back();
            Order order;
            order.transactionTime = transaction[i];
            order.issueTime = issue[i];
            order.orderChainId = std::to_string(i);
            batches.back().push_back(order);
            expected[i] = i;
            // Rebuilds the key by the same rule as sort_key, and string_view comparison is the
            // byte-by-byte reference.
            keys[i] = transaction[i] ? *transaction[i] : issue[i].value_or("");
        }
        std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
            return std::string_view(keys[a]) < std::string_view(keys[b]);
        });
        std::vector<std::size_t> listed;
        for (const std::string& id : listed_chain_ids(batches)) listed.push_back(std::stoul(id));
        EXPECT_EQ(listed, expected);
    };
    // Every tricky key twice (ties), in reverse, as transaction or issue time or neither.
    std::vector<std::optional<std::string>> transaction;
    std::vector<std::optional<std::string>> issue;
    // Two rounds put every key in twice. The issue time "zzz" behind each transaction time must be
    // ignored, and each round ends with an order that has neither time.
    for (int round = 0; round < 2; ++round) {
        for (auto key = std::rbegin(k_tricky_keys); key != std::rend(k_tricky_keys); ++key) {
            transaction.emplace_back(*key);
            issue.emplace_back("zzz");
            transaction.emplace_back(std::nullopt);
            issue.emplace_back(*key);
        }
        transaction.emplace_back(std::nullopt);
        issue.emplace_back(std::nullopt);
    }
    // A round is 41 orders, so the two copies of a key, 41 apart, fall in different batches of 7.
    check(transaction, issue, 7);
    // Random picks among the same keys, with a fixed seed.
    std::mt19937_64 random(7);
    for (int round = 0; round < 50; ++round) {
        transaction.clear();
        issue.clear();
        // Up to 199 orders per round, split into batches of 1 to 50.
        const std::size_t count = random() % 200;
        for (std::size_t i = 0; i < count; ++i) {
            const auto pick = [&]() -> std::optional<std::string> {
                // The index one past the 20 keys, drawn once in 21 on average, stands for an
                // absent time.
                const std::size_t n = random() % (std::size(k_tricky_keys) + 1);
                if (n == std::size(k_tricky_keys)) return std::nullopt;
                return k_tricky_keys[n];
            };
            transaction.push_back(pick());
            issue.push_back(pick());
        }
        check(transaction, issue, 1 + random() % 50);
    }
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
    // Quoting is triggered by commas, double quotes (which are doubled inside), line feeds and
    // carriage returns. Spaces and empty text go out unquoted.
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
    // The bare order has no time, so its empty key puts its row first, and absent fields are empty
    // between the commas. The other two share a time and keep their given order. Quantities show
    // one decimal and prices four, and tif is preferred to timeInForce: GTC where both are set,
    // DAY where only timeInForce is set.
    const std::string csv = render(HistoryFormat::Csv, {full_order(), bare, quoted});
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
    // The issued order sorts between bare and full because 2024-04-30 comes before 2024-05-01.
    // Times are cut to 19 characters, and 2.25 shows as 2.2. Absent texts show ?, absent prices
    // and filled quantity show --, and an absent quantity shows 0.0. The table has no tif or chain
    // id column.
    const std::string table = render(HistoryFormat::Table, {full_order(), bare, issued});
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

// Numbers where fixed decimals round, carry, lose their sign or overflow, and texts that are
// not ASCII (fmt counts their columns as code points, East Asian wide ones as two), longer
// than their columns, or not UTF-8 at all.
constexpr double k_edge_numbers[] = {0.0,
                                     -0.0,
                                     0.05,
                                     0.125,
                                     0.25,
                                     0.03125,
                                     -1.03125,
                                     2.5,
                                     -0.001,
                                     187.4321,
                                     99.995,
                                     -99999.99,
                                     123456789.5,
                                     1e15,
                                     1e17,
                                     1e300,
                                     -1e300,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity()};
const char* const k_edge_texts[] = {"AAPL",
                                    "",
                                    "BRK.B",
                                    "caf\xc3\xa9",
                                    "\xe4\xb8\xad\xe6\x96\x87",
                                    "\xf0\x9f\x98\x80!",
                                    "a text longer than every column",
                                    "\xff\xfe",
                                    "say \"hi\", ok",
                                    "line\nbreak"};
const char* const k_edge_times[] = {"2024-05-01T14:30:00.123Z", "2024-05-01T14:30:00Z", "x",
                                    "2024-05-01T14:3\xc3\xa9:00.123Z",
                                    "\xe6\x97\xa5\xe6\x9c\xac"
                                    "2024-05-01T14:30:00Z"};

// Orders that combine the edge numbers and texts, some fields absent.
std::vector<Order> edge_orders() {
    std::vector<Order> orders;
    const std::size_t numbers = std::size(k_edge_numbers);
    const std::size_t texts = std::size(k_edge_texts);
    // 20 numbers times 10 texts give 200 orders. Each field has its own modulus for being absent
    // and its own offset into the lists, so presence and values mix in many ways.
    for (std::size_t i = 0; i < numbers * texts; ++i) {
        Order order;
        // Every seventh order lacks a transaction time and every fifth has an issue time, so every
        // key case occurs.
        if (i % 7 != 0) order.transactionTime = k_edge_times[i % std::size(k_edge_times)];
        if (i % 5 == 0) order.issueTime = "2024-04-30T09:00:00Z";
        if (i % 6 != 0) order.instrument = k_edge_texts[i % texts];
        if (i % 4 != 1) order.side = k_edge_texts[(i / texts) % texts];
        order.type = k_edge_texts[(i + 3) % texts];
        if (i % 9 != 0) order.status = k_edge_texts[(i + 7) % texts];
        if (i % 8 != 0) order.quantity = k_edge_numbers[i % numbers];
        if (i % 3 != 0) order.limitPrice = k_edge_numbers[(i / numbers) % numbers];
        if (i % 4 != 0) order.averagePrice = k_edge_numbers[(i + 5) % numbers];
        if (i % 5 != 0) order.filledQuantity = k_edge_numbers[(i + 11) % numbers];
        if (i % 2 == 0) order.tif = k_edge_texts[(i + 1) % texts];
        if (i % 3 != 2) order.timeInForce = k_edge_texts[(i + 2) % texts];
        if (i % 10 != 0) order.orderChainId = k_edge_texts[(i + 4) % texts];
        orders.push_back(order);
    }
    return orders;
}

// One row of the listing, after the two header lines (table) or the header line (CSV).
std::vector<std::string> rows(HistoryFormat format, const Order& order, std::size_t header_lines) {
    // Splits after each line feed, keeping it, then drops the header lines; only text that ends in
    // a line feed counts as a line.
    const std::string text = render(format, {order});
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end + 1 - start));
    }
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(header_lines));
    return lines;
}

// fmt's fixed text with the given decimals, or the fallback when the value is absent.
std::string or_fixed(const std::optional<double>& value, int decimals, const char* fallback) {
    return value ? fmt::format("{:.{}f}", *value, decimals) : fallback;
}

TEST(HistoryFormatTest, TableRowsAreFmtsRows) {
    for (const Order& order : edge_orders()) {
        // At most 19 characters of the time, taken by first_chars, or -- when neither time is set.
        const std::string time(first_chars(
            order.transactionTime ? *order.transactionTime : order.issueTime.value_or("--"), 19));
        // fmt widths are minimums, so longer texts widen their column rather than being cut.
        // Quantity falls back to 0.0, while prices and filled quantity fall back to --.
        const std::string expected =
            fmt::format("{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}\n", time,
                        order.instrument.value_or("?"), order.side.value_or("?"),
                        order.type.value_or("?"), order.quantity.value_or(0.0),
                        or_fixed(order.limitPrice, 2, "--"), or_fixed(order.averagePrice, 2, "--"),
                        or_fixed(order.filledQuantity, 1, "--"), order.status.value_or("?"));
        // Texts with line breaks make more than one line of the row.
        std::string actual;
        for (const std::string& line : rows(HistoryFormat::Table, order, 2)) actual += line;
        EXPECT_EQ(actual, expected);
    }
}

TEST(HistoryFormatTest, CsvNumbersAreFmtsFixedDecimals) {
    for (const Order& order : edge_orders()) {
        std::string expected;
        // A field is appended only when present, and a comma follows either way; the last comma
        // becomes the line feed.
        const auto text = [&](const std::optional<std::string>& value) {
            if (value) append_csv_field(expected, *value);
            expected += ',';
        };
        const auto number = [&](const std::optional<double>& value, int decimals) {
            expected += or_fixed(value, decimals, "");
            expected += ',';
        };
        // Issue time stands in for an absent transaction time, and timeInForce for an absent tif.
        text(order.transactionTime ? order.transactionTime : order.issueTime);
        text(order.instrument);
        text(order.side);
        text(order.type);
        text(order.status);
        number(order.quantity, 1);
        number(order.limitPrice, 4);
        number(order.averagePrice, 4);
        number(order.filledQuantity, 1);
        text(order.tif ? order.tif : order.timeInForce);
        text(order.orderChainId);
        expected.back() = '\n';
        std::string actual;
        for (const std::string& line : rows(HistoryFormat::Csv, order, 1)) actual += line;
        EXPECT_EQ(actual, expected);
    }
}

TEST(HistoryFormatTest, JsonIsOnePrettyArrayEndingInALineBreak) {
    Order order;
    order.instrument = "AAPL";
    order.quantity = 5;
    const std::string json = render(HistoryFormat::Json, {order, order});
    ASSERT_FALSE(json.empty());
    // Two spaces of indent per level, so object members sit four spaces in.
    EXPECT_EQ(json.substr(0, 8), "[\n  {\n  ");
    EXPECT_NE(json.find("    \"instrument\": \"AAPL\""), std::string::npos) << json;
    // A quantity of 5 is written as 5.0.
    EXPECT_NE(json.find("    \"quantity\": 5.0"), std::string::npos) << json;
    EXPECT_NE(json.find("  },\n  {\n"), std::string::npos) << json;
    EXPECT_EQ(json.substr(json.size() - 6), "  }\n]\n");
}

// The JSON listing is what a pretty writer gives for the orders sorted the plain way.
TEST(HistoryFormatTest, JsonListsTheOrdersAsAPrettyWriterDoes) {
    const std::vector<Order> orders = edge_orders();
    std::string expected;
    JsonWriter writer(expected, JsonWriter::Style::Pretty);
    writer.begin_array();
    for (const Order& order : sorted_plainly(orders)) write_order_json(writer, order);
    writer.end_array();
    expected += '\n';
    EXPECT_EQ(render(HistoryFormat::Json, orders), expected);
    // With no orders, the array closes on the same line.
    EXPECT_EQ(render(HistoryFormat::Json, {}), "[]\n");
}

// A listing built from batches as they arrive writes the header and then each order's own row
// in the plainly sorted order, also when its texts fill several storage blocks.
TEST(HistoryFormatTest, ListingBuiltOnArrivalWritesTheSortedRows) {
    std::vector<std::vector<Order>> batches(3);
    std::vector<Order> arrived;
    for (std::size_t i = 0; i < 3000; ++i) {
        Order order = full_order();
        // Days 1 to 28 give about 107 orders per day, so ties are many. For example, i = 1 gives
        // 7919 % 28 = 23, which is day 24.
        order.transactionTime = fmt::format("2024-05-{:02}T14:30:00Z", 1 + (i * 7919) % 28);
        order.orderChainId = std::to_string(i);
        // Every fifth instrument is non-ASCII text.
        if (i % 5 == 0) order.instrument = "\xc3\xa9tude";
        batches[i % 3].push_back(order);
    }
    // Arrival order goes batch by batch (i = 0, 3, 6, ... and then 1, 4, ...), and the stable sort
    // must keep it among ties.
    for (const auto& batch : batches) arrived.insert(arrived.end(), batch.begin(), batch.end());
    const std::vector<Order> sorted = sorted_plainly(arrived);
    for (const auto& [format, header_lines] : {std::pair{HistoryFormat::Table, std::size_t{2}},
                                               std::pair{HistoryFormat::Csv, std::size_t{1}}}) {
        HistoryListing listing(format);
        for (const auto& batch : batches) listing.add(batch);
        EXPECT_EQ(listing.size(), 3000u);
        std::string actual;
        listing.write([&](std::string_view text) { actual += text; });
        // The header is what an empty listing writes. Each row is rendered alone, so a row in the
        // full listing must not depend on its neighbours.
        std::string expected = render(format, {});
        for (const Order& order : sorted) {
            for (const std::string& line : rows(format, order, header_lines)) expected += line;
        }
        EXPECT_EQ(actual, expected) << static_cast<int>(format);
    }
    HistoryListing listing(HistoryFormat::Json);
    for (const auto& batch : batches) listing.add(batch);
    std::string actual;
    listing.write([&](std::string_view text) { actual += text; });
    std::string expected;
    JsonWriter writer(expected, JsonWriter::Style::Pretty);
    writer.begin_array();
    for (const Order& order : sorted) write_order_json(writer, order);
    writer.end_array();
    // The JSON from the same batches must match the writer's array of the sorted orders, followed
    // by one line feed.
    EXPECT_EQ(actual, expected + '\n');
}

TEST(HistoryFormatTest, LongListingsArriveInFewLargeChunks) {
    HistoryListing listing(HistoryFormat::Csv);
    listing.add(std::vector<Order>(20000, full_order()));
    std::size_t chunks = 0;
    std::size_t bytes = 0;
    listing.write([&](std::string_view text) {
        ++chunks;
        bytes += text.size();
    });
    // A full_order CSV row is 88 bytes, so 20000 rows make 1,760,000 bytes, and the header adds
    // 86.
    EXPECT_GT(bytes, 20000u * 80);
    // 1,760,086 / 32768 is 53 in integer division, so at most 52 chunks pass, which means each
    // chunk averages over 32 KiB.
    EXPECT_LT(chunks, bytes / 32768);
}

}  // namespace
}  // namespace tessaline
