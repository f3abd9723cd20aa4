#include "cli/history_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>

#include "cli/utf8_text.h"
#include "core/model/json_writer.h"
#include "core/model/order_json.h"

namespace tessaline {
namespace {

// Chunks handed to the sink; large enough that a long listing takes few writes.
constexpr std::size_t k_flush_size = 1 << 16;

std::string_view sort_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    return {};
}

const std::optional<std::string>& time_field(const Order& order) {
    return order.transactionTime ? order.transactionTime : order.issueTime;
}

std::string_view or_text(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? std::string_view(*value) : fallback;
}

// A number with fixed decimals, or `fallback` when absent.
std::string fixed_or(const std::optional<double>& value, int decimals, std::string_view fallback) {
    if (!value) return std::string(fallback);
    return fmt::format("{:.{}f}", *value, decimals);
}

void append_table_row(std::string& out, const Order& order) {
    const std::string_view time = first_chars(or_text(time_field(order), "--"), 19);
    fmt::format_to(std::back_inserter(out),
                   "{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}\n", time,
                   or_text(order.instrument, "?"), or_text(order.side, "?"),
                   or_text(order.type, "?"), order.quantity.value_or(0.0),
                   fixed_or(order.limitPrice, 2, "--"), fixed_or(order.averagePrice, 2, "--"),
                   fixed_or(order.filledQuantity, 1, "--"), or_text(order.status, "?"));
}

void append_optional_csv(std::string& out, const std::optional<std::string>& value) {
    if (value) append_csv_field(out, *value);
}

void append_csv_number(std::string& out, const std::optional<double>& value, int decimals) {
    if (value) fmt::format_to(std::back_inserter(out), "{:.{}f}", *value, decimals);
}

void append_csv_row(std::string& out, const Order& order) {
    append_optional_csv(out, time_field(order));
    out.push_back(',');
    append_optional_csv(out, order.instrument);
    out.push_back(',');
    append_optional_csv(out, order.side);
    out.push_back(',');
    append_optional_csv(out, order.type);
    out.push_back(',');
    append_optional_csv(out, order.status);
    out.push_back(',');
    append_csv_number(out, order.quantity, 1);
    out.push_back(',');
    append_csv_number(out, order.limitPrice, 4);
    out.push_back(',');
    append_csv_number(out, order.averagePrice, 4);
    out.push_back(',');
    append_csv_number(out, order.filledQuantity, 1);
    out.push_back(',');
    append_optional_csv(out, order.tif ? order.tif : order.timeInForce);
    out.push_back(',');
    append_optional_csv(out, order.orderChainId);
    out.push_back('\n');
}

}  // namespace

HistoryFormat history_format(std::string_view name) {
    if (name == "json") return HistoryFormat::Json;
    if (name == "csv") return HistoryFormat::Csv;
    return HistoryFormat::Table;
}

std::vector<const Order*> history_order(const OrderBatches& batches) {
    struct Entry {
        std::string_view key;
        const Order* order;
    };
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    std::vector<Entry> entries;
    entries.reserve(count);
    for (const auto& batch : batches) {
        for (const Order& order : batch) entries.push_back({sort_key(order), &order});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.key < b.key; });
    std::vector<const Order*> sorted;
    sorted.reserve(entries.size());
    for (const Entry& entry : entries) sorted.push_back(entry.order);
    return sorted;
}

void append_csv_field(std::string& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(text);
        return;
    }
    out.push_back('"');
    for (const char c : text) {
        if (c == '"') out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
}

std::string order_pretty_json(const Order& order) {
    std::string out;
    JsonWriter writer(out, JsonWriter::Style::Pretty);
    write_order_json(writer, order);
    return out;
}

void write_history(HistoryFormat format, const std::vector<const Order*>& orders,
                   const TextSink& sink) {
    std::string out;
    out.reserve(k_flush_size + 4096);
    const auto flush_if_full = [&] {
        if (out.size() >= k_flush_size) {
            sink(out);
            out.clear();
        }
    };
    switch (format) {
        case HistoryFormat::Table:
            fmt::format_to(std::back_inserter(out),
                           "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}\n", "Time",
                           "Symbol", "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status");
            out.append(96, '-');
            out.push_back('\n');
            for (const Order* order : orders) {
                append_table_row(out, *order);
                flush_if_full();
            }
            break;
        case HistoryFormat::Csv:
            out.append(
                "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
                "order_chain_id\n");
            for (const Order* order : orders) {
                append_csv_row(out, *order);
                flush_if_full();
            }
            break;
        case HistoryFormat::Json: {
            // The writer keeps its nesting state apart from the text, so the text written so
            // far can be handed on between orders.
            JsonWriter writer(out, JsonWriter::Style::Pretty);
            writer.begin_array();
            for (const Order* order : orders) {
                write_order_json(writer, *order);
                flush_if_full();
            }
            writer.end_array();
            out.push_back('\n');
            break;
        }
    }
    if (!out.empty()) sink(out);
}

}  // namespace tessaline
