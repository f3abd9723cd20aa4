#include "core/model/order_json.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "core/model/json_text.h"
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
    void first_key(const char (&quoted)[N]) {
        line_break();
        name(quoted);
    }
    template <std::size_t N>
    void key(const char (&quoted)[N]) {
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
    void name(const char (&quoted)[N]) {
        std::memcpy(d_, quoted, N - 1);
        d_ += N - 1;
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

// A leg object, 8 members; room: 10 members at the leg's depth (its line and braces included).
template <bool Pretty, typename Leg>
std::size_t leg_room(const Leg& leg, std::size_t depth) {
    using Out = RecordOut<Pretty>;
    return 10 * Out::member_room(depth + 1) + Out::k_overrun + Out::string_room(leg.instrument) +
           Out::string_room(leg.positionEffect);
}

template <bool Pretty, typename Leg>
void write_leg(RecordOut<Pretty>& w, const Leg& leg) {
    w.open('{');
    w.first_key(R"("instrument":)");
    w.value(leg.instrument);
    w.key(R"("positionEffect":)");
    w.value(leg.positionEffect);
    w.key(R"("price":)");
    w.value(leg.price);
    w.key(R"("legRatio":)");
    w.value(leg.legRatio);
    w.key(R"("quantity":)");
    w.value(leg.quantity);
    w.key(R"("filledQuantity":)");
    w.value(leg.filledQuantity);
    w.key(R"("remainingQuantity":)");
    w.value(leg.remainingQuantity);
    w.key(R"("averagePrice":)");
    w.value(leg.averagePrice);
    w.close('}');
}

// 24 members and the braces; room: 26 members at the order's depth plus the legs.
template <bool Pretty, typename Record>
std::size_t order_room(const Record& order, std::size_t depth) {
    using Out = RecordOut<Pretty>;
    std::size_t room = 26 * Out::member_room(depth + 1) + Out::k_overrun;
    for (const auto* text :
         {&order.account, &order.orderId, &order.orderCode, &order.clientOrderId, &order.actionCode,
          &order.type, &order.instrument, &order.status, &order.side, &order.tif, &order.issueTime,
          &order.transactionTime, &order.orderChainId, &order.rejectReason, &order.timeInForce}) {
        room += Out::string_room(*text);
    }
    if (order.legs) {
        for (const auto& leg : *order.legs) room += leg_room<Pretty>(leg, depth + 2);
    }
    return room;
}

template <bool Pretty, typename Record>
void write_order(RecordOut<Pretty>& w, const Record& order) {
    w.open('{');
    w.first_key(R"("account":)");
    w.value(order.account);
    w.key(R"("orderId":)");
    w.value(order.orderId);
    w.key(R"("orderCode":)");
    w.value(order.orderCode);
    w.key(R"("version":)");
    w.value(order.version);
    w.key(R"("clientOrderId":)");
    w.value(order.clientOrderId);
    w.key(R"("actionCode":)");
    w.value(order.actionCode);
    w.key(R"("legCount":)");
    w.value(order.legCount);
    w.key(R"("type":)");
    w.value(order.type);
    w.key(R"("instrument":)");
    w.value(order.instrument);
    w.key(R"("status":)");
    w.value(order.status);
    w.key(R"("finalStatus":)");
    w.value(order.finalStatus);
    w.key(R"("side":)");
    w.value(order.side);
    w.key(R"("tif":)");
    w.value(order.tif);
    w.key(R"("legs":)");
    if (!order.legs) {
        w.null();
    } else if (order.legs->empty()) {
        w.empty_array();
    } else {
        w.open('[');
        bool first = true;
        for (const auto& leg : *order.legs) {
            w.element(first);
            first = false;
            write_leg(w, leg);
        }
        w.close(']');
    }
    w.key(R"("issueTime":)");
    w.value(order.issueTime);
    w.key(R"("transactionTime":)");
    w.value(order.transactionTime);
    w.key(R"("orderChainId":)");
    w.value(order.orderChainId);
    w.key(R"("quantity":)");
    w.value(order.quantity);
    w.key(R"("limitPrice":)");
    w.value(order.limitPrice);
    w.key(R"("averagePrice":)");
    w.value(order.averagePrice);
    w.key(R"("filledQuantity":)");
    w.value(order.filledQuantity);
    w.key(R"("remainingQuantity":)");
    w.value(order.remainingQuantity);
    w.key(R"("rejectReason":)");
    w.value(order.rejectReason);
    w.key(R"("timeInForce":)");
    w.value(order.timeInForce);
    w.close('}');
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

constexpr auto k_write_order = [](auto& out, const auto& order) { write_order(out, order); };
constexpr auto k_write_leg = [](auto& out, const auto& leg) { write_leg(out, leg); };

}  // namespace

void write_order_leg_json(JsonWriter& writer, const OrderLeg& leg) {
    if (writer.pretty()) {
        write_record<true>(writer, leg, leg_room<true, OrderLeg>, k_write_leg);
    } else {
        write_record<false>(writer, leg, leg_room<false, OrderLeg>, k_write_leg);
    }
}

void write_order_json(JsonWriter& writer, const Order& order) {
    if (writer.pretty()) {
        write_record<true>(writer, order, order_room<true, Order>, k_write_order);
    } else {
        write_record<false>(writer, order, order_room<false, Order>, k_write_order);
    }
}

std::size_t pretty_order_json_room(const Order& order, std::size_t depth) {
    return order_room<true>(order, depth);
}

char* write_pretty_order_json(char* out, const Order& order, std::size_t depth) {
    return write_record_at<true>(out, order, depth, k_write_order);
}

std::size_t pretty_order_json_room(const OrderView& order, std::size_t depth) {
    return order_room<true>(order, depth);
}

char* write_pretty_order_json(char* out, const OrderView& order, std::size_t depth) {
    return write_record_at<true>(out, order, depth, k_write_order);
}

std::string order_to_json(const Order& order) {
    std::string out;
    out.reserve(512);
    JsonWriter writer(out);
    write_order_json(writer, order);
    return out;
}

}  // namespace tessaline
