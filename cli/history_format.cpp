#include "cli/history_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>

#include "cli/fixed_decimal.h"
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

bool is_ascii(std::string_view text) {
    std::uint64_t bits = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, 8);
        bits |= word;
    }
    for (; i < text.size(); ++i) bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080) == 0;
}

// Rows are put together in a buffer on the stack and appended whole; the writers below may
// copy up to this many bytes past the end of what they write.
constexpr std::size_t k_overrun = 32;
constexpr std::size_t k_row_buffer_size = 1024;

constexpr char k_blanks[k_overrun] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                      ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

// Texts in rows are mostly short: copied in at most two overlapping moves, not a call.
char* put(char* d, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    if (n > 16) {
        std::memcpy(d, s, n);
    } else if (n >= 8) {
        std::memcpy(d, s, 8);
        std::memcpy(d + n - 8, s + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(d, s, 4);
        std::memcpy(d + n - 4, s + n - 4, 4);
    } else if (n > 0) {
        d[0] = s[0];
        d[n / 2] = s[n / 2];
        d[n - 1] = s[n - 1];
    }
    return d + n;
}

// Padding to a width of at most k_overrun bytes.
char* pad(char* d, std::size_t size, std::size_t width) {
    if (size >= width) return d;
    std::memcpy(d, k_blanks, sizeof k_blanks);
    return d + (width - size);
}

// Aligned in a column counted in bytes, which for ASCII texts is fmt's count of columns.
char* put_left(char* d, std::string_view text, std::size_t width) {
    return pad(put(d, text), text.size(), width);
}

char* put_right(char* d, std::string_view text, std::size_t width) {
    return put(pad(d, text.size(), width), text);
}

// A number with fixed decimals right-aligned in a column of at most 16 bytes.
char* put_fixed_right(char* d, double value, int decimals, std::size_t width) {
    // Written backwards after blanks, so the column is the `width` bytes before `end`.
    char buffer[2 * k_overrun];
    std::memcpy(buffer, k_blanks, sizeof k_blanks);
    char* const end = buffer + k_overrun;
    const char* start = write_fixed_backward(end, value, decimals);
    const auto size = static_cast<std::size_t>(end - start);
    if (size > width) {
        std::memcpy(d, start, k_max_fixed_size);
        return d + size;
    }
    std::memcpy(d, end - width, 16);
    return d + width;
}

// The same, or `fallback` when absent.
char* put_fixed_right(char* d, const std::optional<double>& value, int decimals,
                      std::string_view fallback, std::size_t width) {
    if (!value) return put_right(d, fallback, width);
    return put_fixed_right(d, *value, decimals, width);
}

bool absent_or_fits(const std::optional<double>& value, int decimals) {
    return !value || fixed_fits(*value, decimals);
}

constexpr const char* k_table_row =
    "{:<20} {:<8} {:>6} {:>8} {:>8.1f} {:>10} {:>10} {:>8} {:>10}\n";

// A number with fixed decimals, or `fallback` when absent.
std::string fixed_or(const std::optional<double>& value, int decimals, std::string_view fallback) {
    if (!value) return std::string(fallback);
    return fmt::format("{:.{}f}", *value, decimals);
}

// Any row through fmt, which counts the columns of non-ASCII texts its own way.
void append_table_row_fmt(std::string& out, const Order& order) {
    const std::string_view time = first_chars(or_text(time_field(order), "--"), 19);
    fmt::format_to(std::back_inserter(out), fmt::runtime(k_table_row), time,
                   or_text(order.instrument, "?"), or_text(order.side, "?"),
                   or_text(order.type, "?"), order.quantity.value_or(0.0),
                   fixed_or(order.limitPrice, 2, "--"), fixed_or(order.averagePrice, 2, "--"),
                   fixed_or(order.filledQuantity, 1, "--"), or_text(order.status, "?"));
}

void append_table_row(std::string& out, const Order& order) {
    const std::string_view time = or_text(time_field(order), "--");
    const std::string_view instrument = or_text(order.instrument, "?");
    const std::string_view side = or_text(order.side, "?");
    const std::string_view type = or_text(order.type, "?");
    const std::string_view status = or_text(order.status, "?");
    const double quantity = order.quantity.value_or(0.0);
    // The widths, the blanks between the columns, the line break and the numbers.
    constexpr std::size_t k_fixed_room = 88 + 9 + 4 * k_max_fixed_size + k_overrun;
    if (time.size() + instrument.size() + side.size() + type.size() + status.size() + k_fixed_room >
            k_row_buffer_size ||
        !is_ascii(time) || !is_ascii(instrument) || !is_ascii(side) || !is_ascii(type) ||
        !is_ascii(status) || !fixed_fits(quantity, 1) || !absent_or_fits(order.limitPrice, 2) ||
        !absent_or_fits(order.averagePrice, 2) || !absent_or_fits(order.filledQuantity, 1)) {
        append_table_row_fmt(out, order);
        return;
    }
    char row[k_row_buffer_size];
    char* d = put_left(row, time.substr(0, 19), 20);
    *d++ = ' ';
    d = put_left(d, instrument, 8);
    *d++ = ' ';
    d = put_right(d, side, 6);
    *d++ = ' ';
    d = put_right(d, type, 8);
    *d++ = ' ';
    d = put_fixed_right(d, quantity, 1, 8);
    *d++ = ' ';
    d = put_fixed_right(d, order.limitPrice, 2, "--", 10);
    *d++ = ' ';
    d = put_fixed_right(d, order.averagePrice, 2, "--", 10);
    *d++ = ' ';
    d = put_fixed_right(d, order.filledQuantity, 1, "--", 8);
    *d++ = ' ';
    d = put_right(d, status, 10);
    *d++ = '\n';
    out.append(row, d);
}

constexpr std::uint64_t k_ones = 0x0101010101010101;

// Whether any of the eight bytes of `word` is a comma, a quote, CR or LF (a byte equal to c
// turns zero in word ^ c, and (x - 1) & ~x sets the high bit of a byte when x has a zero byte;
// borrows only flag bytes above one already flagged).
bool csv_special(std::uint64_t word) {
    const auto zero_byte = [](std::uint64_t x) { return (x - k_ones) & ~x; };
    return ((zero_byte(word ^ (k_ones * ',')) | zero_byte(word ^ (k_ones * '"')) |
             zero_byte(word ^ (k_ones * '\r')) | zero_byte(word ^ (k_ones * '\n'))) &
            (k_ones * 0x80)) != 0;
}

// Whether a CSV field needs quotes, eight bytes at a time (the last eight overlapping).
bool needs_quotes(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::uint64_t word = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            std::memcpy(&word, s + i, 8);
            if (csv_special(word)) return true;
        }
        std::memcpy(&word, s + n - 8, 8);
    } else if (n >= 4) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, s, 4);
        std::memcpy(&high, s + n - 4, 4);
        word = low | std::uint64_t{high} << 32;
    } else {
        // Blanks where the text has no bytes.
        word = k_ones * ' ';
        std::memcpy(&word, s, n);
    }
    return csv_special(word);
}

// At most 2 * text.size() + 2 bytes.
char* put_csv_field(char* d, std::string_view text) {
    if (!needs_quotes(text)) return put(d, text);
    *d++ = '"';
    for (const char c : text) {
        if (c == '"') *d++ = '"';
        *d++ = c;
    }
    *d++ = '"';
    return d;
}

char* put_optional_csv(char* d, const std::optional<std::string>& value) {
    return value ? put_csv_field(d, *value) : d;
}

std::size_t csv_room(const std::optional<std::string>& value) {
    return value ? 2 * value->size() + 2 : 0;
}

char* put_csv_number(char* d, const std::optional<double>& value, int decimals) {
    return value ? write_fixed(d, *value, decimals) : d;
}

void append_optional_csv(std::string& out, const std::optional<std::string>& value) {
    if (value) append_csv_field(out, *value);
}

void append_csv_number(std::string& out, const std::optional<double>& value, int decimals) {
    if (value) append_fixed(out, *value, decimals);
}

// Any row, field by field.
void append_csv_row_slow(std::string& out, const Order& order) {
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

void append_csv_row(std::string& out, const Order& order) {
    const std::optional<std::string>& time = time_field(order);
    const std::optional<std::string>& tif = order.tif ? order.tif : order.timeInForce;
    const std::size_t room = csv_room(time) + csv_room(order.instrument) + csv_room(order.side) +
                             csv_room(order.type) + csv_room(order.status) + csv_room(tif) +
                             csv_room(order.orderChainId) + 4 * k_max_fixed_size + 11;
    if (room > k_row_buffer_size || !absent_or_fits(order.quantity, 1) ||
        !absent_or_fits(order.limitPrice, 4) || !absent_or_fits(order.averagePrice, 4) ||
        !absent_or_fits(order.filledQuantity, 1)) {
        append_csv_row_slow(out, order);
        return;
    }
    char row[k_row_buffer_size];
    char* d = put_optional_csv(row, time);
    *d++ = ',';
    d = put_optional_csv(d, order.instrument);
    *d++ = ',';
    d = put_optional_csv(d, order.side);
    *d++ = ',';
    d = put_optional_csv(d, order.type);
    *d++ = ',';
    d = put_optional_csv(d, order.status);
    *d++ = ',';
    d = put_csv_number(d, order.quantity, 1);
    *d++ = ',';
    d = put_csv_number(d, order.limitPrice, 4);
    *d++ = ',';
    d = put_csv_number(d, order.averagePrice, 4);
    *d++ = ',';
    d = put_csv_number(d, order.filledQuantity, 1);
    *d++ = ',';
    d = put_optional_csv(d, tif);
    *d++ = ',';
    d = put_optional_csv(d, order.orderChainId);
    *d++ = '\n';
    out.append(row, d);
}

// A sort entry: the first 24 bytes of the key as three big-endian words (zeros past its end),
// so most comparisons need neither the order nor its text.
struct SortEntry {
    std::uint64_t words[3];
    const Order* order;
};

std::uint64_t big_endian_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}

SortEntry sort_entry(const Order& order) {
    const std::string_view key = sort_key(order);
    char bytes[24] = {};
    std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
    return {{big_endian_word(bytes), big_endian_word(bytes + 8), big_endian_word(bytes + 16)},
            &order};
}

// Words that differ order as the texts do (unsigned bytes, and a text before any longer one
// it starts); equal words leave the texts to compare from the start.
bool entry_less(const SortEntry& a, const SortEntry& b) {
    if (a.words[0] != b.words[0]) return a.words[0] < b.words[0];
    if (a.words[1] != b.words[1]) return a.words[1] < b.words[1];
    if (a.words[2] != b.words[2]) return a.words[2] < b.words[2];
    return sort_key(*a.order) < sort_key(*b.order);
}

void prefetch(const void* address) { __builtin_prefetch(address); }

void prefetch_record(const Order& order) {
    const auto* bytes = reinterpret_cast<const char*>(&order);
    for (std::size_t offset = 0; offset < sizeof(Order); offset += 64) prefetch(bytes + offset);
}

// The texts kept outside the record (longer than the inline capacity) and the legs.
void prefetch_outside(const Order& order) {
    for (const auto* text :
         {&order.account, &order.orderId, &order.orderCode, &order.clientOrderId, &order.actionCode,
          &order.type, &order.instrument, &order.status, &order.side, &order.tif, &order.issueTime,
          &order.transactionTime, &order.orderChainId, &order.rejectReason, &order.timeInForce}) {
        if (*text && (*text)->size() > 15) prefetch((*text)->data());
    }
    if (order.legs && !order.legs->empty()) {
        const auto* legs = reinterpret_cast<const char*>(order.legs->data());
        for (std::size_t offset = 0; offset < sizeof(OrderLeg); offset += 64) {
            prefetch(legs + offset);
        }
    }
}

// Calls write(order) for every order, asking for the memory of orders a few places ahead
// first: a long history is far larger than the caches and each record is read once, so
// without this most of the time goes into waiting for memory.
template <typename Write>
void for_each_order(const std::vector<const Order*>& orders, Write write) {
    constexpr std::size_t k_records_ahead = 8;
    constexpr std::size_t k_outside_ahead = 4;
    const std::size_t count = orders.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i + k_records_ahead < count) prefetch_record(*orders[i + k_records_ahead]);
        if (i + k_outside_ahead < count) prefetch_outside(*orders[i + k_outside_ahead]);
        write(*orders[i]);
    }
}

}  // namespace

HistoryFormat history_format(std::string_view name) {
    if (name == "json") return HistoryFormat::Json;
    if (name == "csv") return HistoryFormat::Csv;
    return HistoryFormat::Table;
}

std::vector<const Order*> history_order(const OrderBatches& batches) {
    std::size_t count = 0;
    for (const auto& batch : batches) count += batch.size();
    std::vector<SortEntry> entries(count);
    std::size_t i = 0;
    for (const auto& batch : batches) {
        for (const Order& order : batch) entries[i++].order = &order;
    }
    // The keys: the time fields of each record and the texts they point to are read a few
    // records ahead, as in for_each_order.
    for (i = 0; i < count; ++i) {
        if (i + 16 < count) {
            const Order& ahead = *entries[i + 16].order;
            prefetch(&ahead.issueTime);
            prefetch(&ahead.transactionTime);
        }
        if (i + 8 < count) prefetch(sort_key(*entries[i + 8].order).data());
        entries[i] = sort_entry(*entries[i].order);
    }
    std::stable_sort(entries.begin(), entries.end(), entry_less);
    std::vector<const Order*> sorted;
    sorted.reserve(entries.size());
    for (const SortEntry& entry : entries) sorted.push_back(entry.order);
    return sorted;
}

void append_csv_field(std::string& out, std::string_view text) {
    const std::size_t at = out.size();
    out.resize(at + 2 * text.size() + 2);
    const char* end = put_csv_field(out.data() + at, text);
    out.resize(static_cast<std::size_t>(end - out.data()));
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
            for_each_order(orders, [&](const Order& order) {
                append_table_row(out, order);
                flush_if_full();
            });
            break;
        case HistoryFormat::Csv:
            out.append(
                "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
                "order_chain_id\n");
            for_each_order(orders, [&](const Order& order) {
                append_csv_row(out, order);
                flush_if_full();
            });
            break;
        case HistoryFormat::Json: {
            // The writer keeps its nesting state apart from the text, so the text written so
            // far can be handed on between orders.
            JsonWriter writer(out, JsonWriter::Style::Pretty);
            writer.begin_array();
            for_each_order(orders, [&](const Order& order) {
                write_order_json(writer, order);
                flush_if_full();
            });
            writer.end_array();
            out.push_back('\n');
            break;
        }
    }
    if (!out.empty()) sink(out);
}

}  // namespace tessaline
