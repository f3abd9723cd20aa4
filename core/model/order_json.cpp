#include "core/model/order_json.h"

#include <array>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model/json_text.h"
#include "core/model/packed_order.h"
#include "core/model/record_fields.h"
#include "core/platform/compiler.h"

namespace tessaline {

namespace {

// Writes the members of an order or a leg straight into the room JsonWriter::begin_value made,
// with the writer's layout: in the pretty style every member and element on its own line,
// two blanks of indentation per level, a blank after each colon.
template <bool Pretty>
class RecordOut {
  public:
    // The largest separator, indentation, key and non-string value of a member at this depth
    // (strings add their escaped size, see string_room).
    static std::size_t member_room(std::size_t depth) { return 56 + 2 * depth; }
    // Beyond the end of the record, for the fixed-size copies of line breaks.
    static constexpr std::size_t k_overrun = 32;
    template <typename Text>
    static std::size_t string_room(const std::optional<Text>& text) {
        return text ? 6 * text->size() : 0;
    }

    RecordOut(char* d, std::size_t depth) : d_(d), depth_(depth) {}

    char* end() const { return d_; }

    void open(char bracket) {
        *d_++ = bracket;
        ++depth_;
    }

    // Closes a container that holds at least one element.
    void close(char bracket) {
        --depth_;
        line_break();
        *d_++ = bracket;
    }

    void element(bool first) {
        if (!first) *d_++ = ',';
        line_break();
    }

    // `quoted` is the member name in quotes followed by a colon.
    template <std::size_t N>
    void first_key(const std::array<char, N>& quoted) {
        line_break();
        name(quoted);
    }
    template <std::size_t N>
    void key(const std::array<char, N>& quoted) {
        *d_++ = ',';
        line_break();
        name(quoted);
    }

    void null() {
        std::memcpy(d_, "null", 4);
        d_ += 4;
    }
    void empty_array() {
        std::memcpy(d_, "[]", 2);
        d_ += 2;
    }
    // The text of a record (std::string) or of a packed record read back (std::string_view).
    template <typename Text>
    requires std::is_convertible_v<const Text&, std::string_view>
    void value(const std::optional<Text>& text) {
        if (text) {
            d_ = write_json_string(d_, *text);
        } else {
            null();
        }
    }
    void value(const std::optional<double>& number) {
        if (number) {
            d_ = write_json_number(d_, *number);
        } else {
            null();
        }
    }
    void value(const std::optional<std::int64_t>& number) {
        if (number) {
            d_ = write_json_integer(d_, *number);
        } else {
            null();
        }
    }
    void value(const std::optional<bool>& flag) {
        if (!flag) {
            null();
        } else if (*flag) {
            std::memcpy(d_, "true", 4);
            d_ += 4;
        } else {
            std::memcpy(d_, "false", 5);
            d_ += 5;
        }
    }

  private:
    template <std::size_t N>
    void name(const std::array<char, N>& quoted) {
        std::memcpy(d_, quoted.data(), N);
        d_ += N;
        if constexpr (Pretty) *d_++ = ' ';
    }

    void line_break() {
        if constexpr (Pretty) {
            const std::size_t size = 1 + 2 * depth_;
            if (size <= sizeof k_line_break) {
                // A fixed-size copy (the room allows for what it writes past the indentation).
                std::memcpy(d_, k_line_break, sizeof k_line_break);
            } else {
                *d_ = '\n';
                std::memset(d_ + 1, ' ', size - 1);
            }
            d_ += size;
        }
    }

    // A line break and the indentation of up to 15 levels.
    static constexpr char k_line_break[32] = {
        '\n', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
        ' ',  ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

    char* d_;
    std::size_t depth_;
};

// The record a value describes: itself, or the record a packed view was read from.
template <typename T>
struct RecordOf {
    using type = T;
};
template <typename Record>
struct RecordOf<RecordView<Record>> {
    using type = Record;
};

// Field I of a record or of its packed view.
template <std::size_t I, typename Record>
const auto& field_value(const Record& record) {
    return record.*(field_at<Record, I>.member);
}
template <std::size_t I, typename Record>
const auto& field_value(const RecordView<Record>& view) {
    return std::get<I>(view.fields);
}

// The written fields: all but the read-only ones.
template <typename Record>
inline constexpr std::size_t written_count = [] {
    std::size_t n = 0;
    for_each_field<Record>([&](auto i) { n += field_at<Record, i>.read_only ? 0 : 1; });
    return n;
}();

template <typename Record>
inline constexpr std::size_t first_written = [] {
    std::size_t first = field_count<Record>;
    for_each_field<Record>([&](auto i) {
        if (!field_at<Record, i>.read_only && first == field_count<Record>) first = i;
    });
    return first;
}();

// `"name":` of field I.
template <typename Record, std::size_t I>
inline constexpr auto quoted_key = [] {
    constexpr std::string_view name = field_at<Record, I>.name;
    std::array<char, name.size() + 3> text{};
    text[0] = '"';
    for (std::size_t k = 0; k < name.size(); ++k) text[k + 1] = name[k];
    text[name.size() + 1] = '"';
    text[name.size() + 2] = ':';
    return text;
}();

template <typename T>
inline constexpr bool is_text = false;
template <>
inline constexpr bool is_text<std::optional<std::string>> = true;
template <>
inline constexpr bool is_text<std::optional<std::string_view>> = true;

template <typename T>
inline constexpr bool is_record_list = false;
template <typename Element>
inline constexpr bool is_record_list<std::optional<std::vector<Element>>> = true;
template <typename Element>
inline constexpr bool is_record_list<std::optional<std::span<const Element>>> = true;

// The room for a record with its braces, every written member at depth + 1 and the records of
// its lists at depth + 2, each member at most member_room and its escaped text.
template <bool Pretty, typename Record>
std::size_t record_room(const Record& record, std::size_t depth) {
    using Out = RecordOut<Pretty>;
    using R = typename RecordOf<Record>::type;
    std::size_t room = (written_count<R> + 2) * Out::member_room(depth + 1) + Out::k_overrun;
    for_each_field<R>([&](auto i) {
        if constexpr (!field_at<R, i>.read_only) {
            const auto& value = field_value<i>(record);
            using V = std::remove_cvref_t<decltype(value)>;
            if constexpr (is_text<V>) {
                room += Out::string_room(value);
            } else if constexpr (is_record_list<V>) {
                if (value) {
                    for (const auto& element : *value)
                        room += record_room<Pretty>(element, depth + 2);
                }
            }
        }
    });
    return room;
}

template <bool Pretty, typename Record>
void write_record_members(RecordOut<Pretty>& w, const Record& record);

// A list of records: null, [] or the records as an array.
template <bool Pretty, typename List>
void write_list(RecordOut<Pretty>& w, const List& list) {
    if (!list) {
        w.null();
    } else if (list->empty()) {
        w.empty_array();
    } else {
        w.open('[');
        bool first = true;
        for (const auto& element : *list) {
            w.element(first);
            first = false;
            write_record_members(w, element);
        }
        w.close(']');
    }
}

// Field I as a member, unless it is read-only.
template <bool Pretty, std::size_t I, typename Record>
void write_member(RecordOut<Pretty>& w, const Record& record) {
    using R = typename RecordOf<Record>::type;
    if constexpr (!field_at<R, I>.read_only) {
        if constexpr (I == first_written<R>) {
            w.first_key(quoted_key<R, I>);
        } else {
            w.key(quoted_key<R, I>);
        }
        const auto& value = field_value<I>(record);
        if constexpr (is_record_list<std::remove_cvref_t<decltype(value)>>) {
            write_list(w, value);
        } else {
            w.value(value);
        }
    }
}

// A record's written fields as an object, in the order of its field list. A fold over the
// indexes, not for_each_field: a lambda holding `w` by reference keeps the writer in memory
// after inlining, so its position and depth are no longer constants the compiler can fold.
template <bool Pretty, typename Record, std::size_t... I>
void write_members(RecordOut<Pretty>& w, const Record& record, std::index_sequence<I...>) {
    w.open('{');
    (write_member<Pretty, I>(w, record), ...);
    w.close('}');
}

template <bool Pretty, typename Record>
void write_record_members(RecordOut<Pretty>& w, const Record& record) {
    using R = typename RecordOf<Record>::type;
    write_members(w, record, std::make_index_sequence<field_count<R>>{});
}

// The whole record in one growth of the writer's text.
// A record whose depth is known when compiled: the line breaks and indentations become
// constant stores.
template <bool Pretty, std::size_t Depth, typename Record, typename Write>
TESSALINE_FLATTEN_NOINLINE char* write_at_depth(char* d, const Record& record, Write write) {
    RecordOut<Pretty> out(d, Depth);
    write(out, record);
    return out.end();
}

// Pretty records at the depths where the history and single orders put them are written with
// the depth fixed.
template <bool Pretty, typename Record, typename Write>
char* write_record_at(char* d, const Record& record, std::size_t depth, Write write) {
    if (Pretty && depth == 0) return write_at_depth<Pretty, 0>(d, record, write);
    if (Pretty && depth == 1) return write_at_depth<Pretty, 1>(d, record, write);
    RecordOut<Pretty> out(d, depth);
    write(out, record);
    return out.end();
}

// The whole record in one piece of the writer's text.
template <bool Pretty, typename Record, typename Room, typename Write>
void write_record(JsonWriter& writer, const Record& record, Room room, Write write) {
    const std::size_t depth = writer.depth();
    char* d = writer.begin_value(room(record, depth));
    writer.end_value(write_record_at<Pretty>(d, record, depth, write));
}

constexpr auto k_write_record = [](auto& out, const auto& record) {
    write_record_members(out, record);
};

}  // namespace

void write_order_leg_json(JsonWriter& writer, const OrderLeg& leg) {
    if (writer.pretty()) {
        write_record<true>(writer, leg, record_room<true, OrderLeg>, k_write_record);
    } else {
        write_record<false>(writer, leg, record_room<false, OrderLeg>, k_write_record);
    }
}

void write_order_json(JsonWriter& writer, const Order& order) {
    if (writer.pretty()) {
        write_record<true>(writer, order, record_room<true, Order>, k_write_record);
    } else {
        write_record<false>(writer, order, record_room<false, Order>, k_write_record);
    }
}

std::size_t pretty_order_json_room(const Order& order, std::size_t depth) {
    return record_room<true>(order, depth);
}

char* write_pretty_order_json(char* out, const Order& order, std::size_t depth) {
    return write_record_at<true>(out, order, depth, k_write_record);
}

std::size_t pretty_order_json_room(const OrderView& order, std::size_t depth) {
    return record_room<true>(order, depth);
}

char* write_pretty_order_json(char* out, const OrderView& order, std::size_t depth) {
    return write_record_at<true>(out, order, depth, k_write_record);
}

std::string order_to_json(const Order& order) {
    std::string out;
    out.reserve(512);
    JsonWriter writer(out);
    write_order_json(writer, order);
    return out;
}

}  // namespace tessaline
