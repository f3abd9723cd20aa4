#include "cli/history_format.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "cli/fixed_decimal.h"
#include "cli/utf8_text.h"
#include "core/model/json_writer.h"
#include "core/model/order_json.h"
#include "core/model/packed_order.h"
#include "core/platform/compiler.h"
#include "core/text/bytes.h"

namespace tessaline {
namespace {

// Chunks handed to the sink; large enough that a long listing takes few writes.
constexpr std::size_t k_flush_size = 1 << 16;

// The text for the sink, handed on in chunks of at least k_flush_size bytes (the last one may
// be shorter). Entries are written in place: ask for room for the most an entry may take, write
// there, commit the end.
class Chunks {
  public:
    explicit Chunks(const TextSink& sink)
        : sink_(sink), data_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

    char* room(std::size_t size) {
        if (size_ + size > capacity_) {
            flush();
            if (size > capacity_) {
                capacity_ = size;
                data_ = std::make_unique_for_overwrite<char[]>(capacity_);
            }
        }
        return data_.get() + size_;
    }

    void commit(const char* end) {
        size_ = static_cast<std::size_t>(end - data_.get());
        if (size_ >= k_flush_size) flush();
    }

    void append(std::string_view text) {
        char* d = room(text.size());
        std::memcpy(d, text.data(), text.size());
        commit(d + text.size());
    }

    void flush() {
        if (size_ == 0) return;
        sink_(std::string_view(data_.get(), size_));
        size_ = 0;
    }

  private:
    const TextSink& sink_;
    std::size_t capacity_ = 2 * k_flush_size;
    std::size_t size_ = 0;
    std::unique_ptr<char[]> data_;
};

// The texts of a listing's entries, kept until it is written: blocks that never move, each
// entry contiguous in one block. The row writers use it as they use Chunks (ask for room,
// write, commit the end).
class EntryStore {
  public:
    void begin_entry() {
        entry_start_ = nullptr;
        open_ = true;
    }

    char* room(std::size_t size) {
        const std::size_t kept =
            entry_start_ ? static_cast<std::size_t>(data_ + used_ - entry_start_) : 0;
        if (used_ + size > capacity_) {
            // A new block; the part of the open entry written so far moves along.
            const std::size_t capacity = std::max(k_block_size, kept + size);
            auto block = std::make_unique_for_overwrite<char[]>(capacity);
            if (kept != 0) std::memcpy(block.get(), entry_start_, kept);
            blocks_.push_back(std::move(block));
            data_ = blocks_.back().get();
            capacity_ = capacity;
            used_ = kept;
            if (entry_start_) entry_start_ = data_;
        }
        if (open_ && !entry_start_) entry_start_ = data_ + used_;
        return data_ + used_;
    }

    void commit(const char* end) { used_ = static_cast<std::size_t>(end - data_); }

    void append(std::string_view text) {
        char* d = room(text.size());
        std::memcpy(d, text.data(), text.size());
        commit(d + text.size());
    }

    // The text written since begin_entry.
    std::string_view end_entry() {
        open_ = false;
        if (!entry_start_) return {};
        return {entry_start_, static_cast<std::size_t>(data_ + used_ - entry_start_)};
    }

    std::string_view keep(std::string_view text) {
        begin_entry();
        append(text);
        return end_entry();
    }

  private:
    static constexpr std::size_t k_block_size = std::size_t{1} << 20;
    std::vector<std::unique_ptr<char[]>> blocks_;
    char* data_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t used_ = 0;
    char* entry_start_ = nullptr;
    bool open_ = false;
};

std::string_view sort_key(const Order& order) {
    if (order.transactionTime) return *order.transactionTime;
    if (order.issueTime) return *order.issueTime;
    // Empty, but pointing somewhere: the key is copied with memcpy.
    return std::string_view("", 0);
}

const std::optional<std::string>& time_field(const Order& order) {
    return order.transactionTime ? order.transactionTime : order.issueTime;
}

std::string_view or_text(const std::optional<std::string>& value, std::string_view fallback) {
    return value ? std::string_view(*value) : fallback;
}

// The row writers below may copy up to this many bytes past the end of what they write.
constexpr std::size_t k_overrun = 32;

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
template <int Decimals>
char* put_fixed_right(char* d, double value, std::size_t width) {
    // Written backwards after blanks, so the column is the `width` bytes before `end`.
    char buffer[2 * k_overrun] = {};
    std::memcpy(buffer, k_blanks, sizeof k_blanks);
    char* const end = buffer + k_overrun;
    const char* start = write_fixed_backward<Decimals>(end, value);
    const auto size = static_cast<std::size_t>(end - start);
    if (size > width) {
        std::memcpy(d, start, k_max_fixed_size);
        return d + size;
    }
    std::memcpy(d, end - width, 16);
    return d + width;
}

// The same, or `fallback` when absent.
template <int Decimals>
char* put_fixed_right(char* d, const std::optional<double>& value, std::string_view fallback,
                      std::size_t width) {
    if (!value) return put_right(d, fallback, width);
    return put_fixed_right<Decimals>(d, *value, width);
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
template <typename Out>
void table_row_fmt(Out& out, const Order& order) {
    const std::string_view time = first_chars(or_text(time_field(order), "--"), 19);
    out.append(fmt::format(fmt::runtime(k_table_row), time, or_text(order.instrument, "?"),
                           or_text(order.side, "?"), or_text(order.type, "?"),
                           order.quantity.value_or(0.0), fixed_or(order.limitPrice, 2, "--"),
                           fixed_or(order.averagePrice, 2, "--"),
                           fixed_or(order.filledQuantity, 1, "--"), or_text(order.status, "?")));
}

template <typename Out>
void table_row(Out& out, const Order& order) {
    const std::string_view time = or_text(time_field(order), "--");
    const std::string_view instrument = or_text(order.instrument, "?");
    const std::string_view side = or_text(order.side, "?");
    const std::string_view type = or_text(order.type, "?");
    const std::string_view status = or_text(order.status, "?");
    const double quantity = order.quantity.value_or(0.0);
    if (!bytes::is_ascii(time) || !bytes::is_ascii(instrument) || !bytes::is_ascii(side) ||
        !bytes::is_ascii(type) || !bytes::is_ascii(status) || !fixed_fits(quantity, 1) ||
        !absent_or_fits(order.limitPrice, 2) || !absent_or_fits(order.averagePrice, 2) ||
        !absent_or_fits(order.filledQuantity, 1)) {
        table_row_fmt(out, order);
        return;
    }
    // The texts, the widths, the blanks between the columns, the line break and the numbers.
    char* d = out.room(time.size() + instrument.size() + side.size() + type.size() + status.size() +
                       88 + 9 + 4 * k_max_fixed_size + k_overrun);
    d = put_left(d, time.substr(0, 19), 20);
    *d++ = ' ';
    d = put_left(d, instrument, 8);
    *d++ = ' ';
    d = put_right(d, side, 6);
    *d++ = ' ';
    d = put_right(d, type, 8);
    *d++ = ' ';
    d = put_fixed_right<1>(d, quantity, 8);
    *d++ = ' ';
    d = put_fixed_right<2>(d, order.limitPrice, "--", 10);
    *d++ = ' ';
    d = put_fixed_right<2>(d, order.averagePrice, "--", 10);
    *d++ = ' ';
    d = put_fixed_right<1>(d, order.filledQuantity, "--", 8);
    *d++ = ' ';
    d = put_right(d, status, 10);
    *d++ = '\n';
    out.commit(d);
}

// Whether any of the eight bytes of `word` is a comma, a quote, CR or LF.
bool csv_special(std::uint64_t word) {
    return (bytes::bytes_equal(word, ',') | bytes::bytes_equal(word, '"') |
            bytes::bytes_equal(word, '\r') | bytes::bytes_equal(word, '\n')) != 0;
}

// Whether a CSV field longer than 16 bytes needs quotes, eight bytes at a time (the last eight
// overlapping).
bool long_field_needs_quotes(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i + 8 < n; i += 8)
        if (csv_special(bytes::load_word(s + i))) return true;
    return csv_special(bytes::load_word(s + n - 8));
}

// At most 2 * text.size() + 2 bytes. Fields of up to 16 bytes are checked and copied in at most
// two overlapping moves.
char* put_csv_field(char* d, std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    if (n >= 8 && n <= 16) {
        std::uint64_t low;
        std::uint64_t high;
        std::memcpy(&low, s, 8);
        std::memcpy(&high, s + n - 8, 8);
        if (!csv_special(low) && !csv_special(high)) {
            std::memcpy(d, &low, 8);
            std::memcpy(d + n - 8, &high, 8);
            return d + n;
        }
    } else if (n >= 4 && n < 8) {
        std::uint32_t low;
        std::uint32_t high;
        std::memcpy(&low, s, 4);
        std::memcpy(&high, s + n - 4, 4);
        if (!csv_special(low | std::uint64_t{high} << 32)) {
            std::memcpy(d, &low, 4);
            std::memcpy(d + n - 4, &high, 4);
            return d + n;
        }
    } else if (n < 4) {
        // First, middle and last byte: all of a text this short.
        const auto plain = [](char c) { return c != ',' && c != '"' && c != '\r' && c != '\n'; };
        if (n == 0) return d;
        if (plain(s[0]) && plain(s[n / 2]) && plain(s[n - 1])) {
            d[0] = s[0];
            d[n / 2] = s[n / 2];
            d[n - 1] = s[n - 1];
            return d + n;
        }
    } else if (!long_field_needs_quotes(text)) {
        std::memcpy(d, s, n);
        return d + n;
    }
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

template <int Decimals>
char* put_csv_number(char* d, const std::optional<double>& value) {
    return value ? write_fixed<Decimals>(d, *value) : d;
}

void append_optional_csv(std::string& out, const std::optional<std::string>& value) {
    if (value) append_csv_field(out, *value);
}

void append_csv_number(std::string& out, const std::optional<double>& value, int decimals) {
    if (value) append_fixed(out, *value, decimals);
}

// Any row, field by field.
template <typename Out>
void csv_row_slow(Out& out, const Order& order) {
    std::string row;
    append_optional_csv(row, time_field(order));
    row.push_back(',');
    append_optional_csv(row, order.instrument);
    row.push_back(',');
    append_optional_csv(row, order.side);
    row.push_back(',');
    append_optional_csv(row, order.type);
    row.push_back(',');
    append_optional_csv(row, order.status);
    row.push_back(',');
    append_csv_number(row, order.quantity, 1);
    row.push_back(',');
    append_csv_number(row, order.limitPrice, 4);
    row.push_back(',');
    append_csv_number(row, order.averagePrice, 4);
    row.push_back(',');
    append_csv_number(row, order.filledQuantity, 1);
    row.push_back(',');
    append_optional_csv(row, order.tif ? order.tif : order.timeInForce);
    row.push_back(',');
    append_optional_csv(row, order.orderChainId);
    row.push_back('\n');
    out.append(row);
}

template <typename Out>
void csv_row(Out& out, const Order& order) {
    if (!absent_or_fits(order.quantity, 1) || !absent_or_fits(order.limitPrice, 4) ||
        !absent_or_fits(order.averagePrice, 4) || !absent_or_fits(order.filledQuantity, 1)) {
        csv_row_slow(out, order);
        return;
    }
    const std::optional<std::string>& time = time_field(order);
    const std::optional<std::string>& tif = order.tif ? order.tif : order.timeInForce;
    char* d = out.room(csv_room(time) + csv_room(order.instrument) + csv_room(order.side) +
                       csv_room(order.type) + csv_room(order.status) + csv_room(tif) +
                       csv_room(order.orderChainId) + 4 * k_max_fixed_size + 11);
    d = put_optional_csv(d, time);
    *d++ = ',';
    d = put_optional_csv(d, order.instrument);
    *d++ = ',';
    d = put_optional_csv(d, order.side);
    *d++ = ',';
    d = put_optional_csv(d, order.type);
    *d++ = ',';
    d = put_optional_csv(d, order.status);
    *d++ = ',';
    d = put_csv_number<1>(d, order.quantity);
    *d++ = ',';
    d = put_csv_number<4>(d, order.limitPrice);
    *d++ = ',';
    d = put_csv_number<4>(d, order.averagePrice);
    *d++ = ',';
    d = put_csv_number<1>(d, order.filledQuantity);
    *d++ = ',';
    d = put_optional_csv(d, tif);
    *d++ = ',';
    d = put_optional_csv(d, order.orderChainId);
    *d++ = '\n';
    out.commit(d);
}

std::uint64_t big_endian_word(const char* bytes) { return compiler::load_big_endian(bytes); }

// The first 24 bytes of a sort key as three big-endian words (zeros past its end). Words that
// differ order as the texts do (unsigned bytes, and a text before any longer one it starts);
// equal words leave the texts to compare.
struct KeyWords {
    std::uint64_t words[3];

    explicit KeyWords(std::string_view key) {
        char bytes[24] = {};
        std::memcpy(bytes, key.data(), std::min(key.size(), sizeof bytes));
        for (int i = 0; i < 3; ++i) words[i] = big_endian_word(bytes + 8 * i);
    }

    // Negative, zero or positive as this key's words order before, with or after `other`'s.
    int compare(const KeyWords& other) const {
        for (int i = 0; i < 3; ++i)
            if (words[i] != other.words[i]) return words[i] < other.words[i] ? -1 : 1;
        return 0;
    }
};

void prefetch(const void* address) { compiler::prefetch(address); }

}  // namespace

HistoryFormat history_format(std::string_view name) {
    if (name == "json") return HistoryFormat::Json;
    if (name == "csv") return HistoryFormat::Csv;
    return HistoryFormat::Table;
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

// A listing's entries: the texts of the orders in the chosen format and their sort keys.
struct HistoryListing::Entries {
    // Most comparisons end at the key's words; a key longer than 24 bytes is kept whole in the
    // store.
    struct Entry {
        KeyWords key;
        const char* long_key;
        std::size_t key_size;
        std::string_view text;
    };

    explicit Entries(HistoryFormat f) : format(f) {}

    void add(const Order& order) {
        const std::string_view key = sort_key(order);
        Entry entry{KeyWords(key), nullptr, key.size(), {}};
        if (key.size() > sizeof entry.key.words) entry.long_key = store.keep(key).data();
        store.begin_entry();
        switch (format) {
            case HistoryFormat::Table:
                table_row(store, order);
                break;
            case HistoryFormat::Csv:
                csv_row(store, order);
                break;
            case HistoryFormat::Json: {
                // Packed: the indented text is three times larger, so it is only made when
                // written.
                char* d = store.room(packed_order_size(order));
                store.commit(pack_order(d, order));
                break;
            }
        }
        entry.text = store.end_entry();
        list.push_back(entry);
    }

    void write(const TextSink& sink) {
        std::stable_sort(list.begin(), list.end(), [](const Entry& a, const Entry& b) {
            if (const int c = a.key.compare(b.key); c != 0) return c < 0;
            // Equal words: a key of at most 24 bytes is a start of the other one, so the
            // shorter comes first; two longer ones compare whole.
            if (a.long_key && b.long_key)
                return std::string_view(a.long_key, a.key_size) <
                       std::string_view(b.long_key, b.key_size);
            return a.key_size < b.key_size;
        });
        Chunks out(sink);
        switch (format) {
            case HistoryFormat::Table:
                out.append(fmt::format(
                    "{:<20} {:<8} {:>6} {:>8} {:>8} {:>10} {:>10} {:>8} {:>10}\n", "Time", "Symbol",
                    "Side", "Type", "Qty", "Limit", "Fill", "Filled", "Status"));
                out.append(std::string(96, '-') + '\n');
                for (const Entry& entry : list) out.append(entry.text);
                break;
            case HistoryFormat::Csv:
                out.append(
                    "time,symbol,side,type,status,qty,limit_price,fill_price,filled_qty,tif,"
                    "order_chain_id\n");
                for (const Entry& entry : list) out.append(entry.text);
                break;
            case HistoryFormat::Json: {
                out.append("[");
                std::vector<OrderLegView> legs;
                const std::size_t count = list.size();
                for (std::size_t i = 0; i < count; ++i) {
                    // The packed orders lie in arrival order, so sorted they are read from all
                    // over the store: ask for them a few ahead.
                    if (i + 4 < count) {
                        const std::string_view ahead = list[i + 4].text;
                        for (std::size_t at = 0; at < ahead.size(); at += 64)
                            prefetch(ahead.data() + at);
                    }
                    const OrderView order = unpack_order(list[i].text.data(), legs);
                    // The separator and one level of indentation, then the order.
                    const std::string_view separator = i == 0 ? "\n  " : ",\n  ";
                    char* d = out.room(separator.size() + pretty_order_json_room(order, 1));
                    std::memcpy(d, separator.data(), separator.size());
                    out.commit(write_pretty_order_json(d + separator.size(), order, 1));
                }
                out.append(list.empty() ? "]\n" : "\n]\n");
                break;
            }
        }
        out.flush();
    }

    HistoryFormat format;
    EntryStore store;
    std::vector<Entry> list;
};

HistoryListing::HistoryListing(HistoryFormat format)
    : entries_(std::make_unique<Entries>(format)) {}
HistoryListing::~HistoryListing() = default;
HistoryListing::HistoryListing(HistoryListing&&) noexcept = default;
HistoryListing& HistoryListing::operator=(HistoryListing&&) noexcept = default;

void HistoryListing::add(const Order& order) { entries_->add(order); }

void HistoryListing::add(const std::vector<Order>& orders) {
    for (const Order& order : orders) entries_->add(order);
}

std::size_t HistoryListing::size() const { return entries_->list.size(); }

void HistoryListing::write(const TextSink& sink) { entries_->write(sink); }

}  // namespace tessaline
