#include "core/model/packed_order.h"

#include <cstring>
#include <string>

namespace tessaline {
namespace {

// The fields in the order they are packed, the same names in the records and the views. The
// legs come last, after the fields.
template <typename Record, typename Visit>
void visit_order_fields(Record& r, Visit&& v) {
    v(r.account);
    v(r.orderId);
    v(r.orderCode);
    v(r.version);
    v(r.clientOrderId);
    v(r.actionCode);
    v(r.legCount);
    v(r.type);
    v(r.instrument);
    v(r.status);
    v(r.finalStatus);
    v(r.side);
    v(r.tif);
    v(r.issueTime);
    v(r.transactionTime);
    v(r.orderChainId);
    v(r.quantity);
    v(r.limitPrice);
    v(r.averagePrice);
    v(r.filledQuantity);
    v(r.remainingQuantity);
    v(r.rejectReason);
    v(r.timeInForce);
}

template <typename Leg, typename Visit>
void visit_leg_fields(Leg& l, Visit&& v) {
    v(l.instrument);
    v(l.positionEffect);
    v(l.price);
    v(l.legRatio);
    v(l.quantity);
    v(l.filledQuantity);
    v(l.remainingQuantity);
    v(l.averagePrice);
}

// A record packs as a mask of its present fields (bit i for the i-th field), then each present
// field: a text as its 32-bit size and its bytes, a number as its 8 bytes, a flag as 1 byte.
// An order's mask has one more bit, after its fields, for the legs; present legs follow as a
// 32-bit count and each leg packed with an 8-bit mask.
constexpr unsigned k_legs_bit = 23;

struct Size {
    std::size_t bytes = 0;
    void operator()(const std::optional<std::string>& text) {
        if (text) bytes += sizeof(std::uint32_t) + text->size();
    }
    template <typename T>
    void operator()(const std::optional<T>& value) {
        if (value) bytes += sizeof(T);
    }
};

struct Pack {
    char* d;
    std::uint32_t mask = 0;
    unsigned bit = 0;

    void operator()(const std::optional<std::string>& text) {
        if (text) {
            const auto size = static_cast<std::uint32_t>(text->size());
            std::memcpy(d, &size, sizeof size);
            if (size != 0) std::memcpy(d + sizeof size, text->data(), size);
            d += sizeof size + size;
            mask |= 1u << bit;
        }
        ++bit;
    }
    template <typename T>
    void operator()(const std::optional<T>& value) {
        if (value) {
            std::memcpy(d, &*value, sizeof(T));
            d += sizeof(T);
            mask |= 1u << bit;
        }
        ++bit;
    }
};

struct Unpack {
    const char* s;
    std::uint32_t mask;
    unsigned bit = 0;

    bool next_present() { return (mask >> bit++ & 1u) != 0; }

    void operator()(std::optional<std::string_view>& text) {
        if (!next_present()) return;
        std::uint32_t size;
        std::memcpy(&size, s, sizeof size);
        text.emplace(s + sizeof size, size);
        s += sizeof size + size;
    }
    template <typename T>
    void operator()(std::optional<T>& value) {
        if (!next_present()) return;
        T v;
        std::memcpy(&v, s, sizeof(T));
        value = v;
        s += sizeof(T);
    }
};

}  // namespace

std::size_t packed_order_size(const Order& order) {
    Size size;
    size.bytes = sizeof(std::uint32_t);
    visit_order_fields(order, size);
    if (order.legs) {
        size.bytes += sizeof(std::uint32_t);
        for (const OrderLeg& leg : *order.legs) {
            size.bytes += 1;
            visit_leg_fields(leg, size);
        }
    }
    return size.bytes;
}

char* pack_order(char* out, const Order& order) {
    Pack pack{out + sizeof(std::uint32_t)};
    visit_order_fields(order, pack);
    if (order.legs) {
        pack.mask |= 1u << k_legs_bit;
        const auto count = static_cast<std::uint32_t>(order.legs->size());
        std::memcpy(pack.d, &count, sizeof count);
        pack.d += sizeof count;
        for (const OrderLeg& leg : *order.legs) {
            Pack leg_pack{pack.d + 1};
            visit_leg_fields(leg, leg_pack);
            *pack.d = static_cast<char>(leg_pack.mask);
            pack.d = leg_pack.d;
        }
    }
    std::memcpy(out, &pack.mask, sizeof pack.mask);
    return pack.d;
}

OrderView unpack_order(const char* in, std::vector<OrderLegView>& legs) {
    OrderView view;
    std::uint32_t mask;
    std::memcpy(&mask, in, sizeof mask);
    Unpack unpack{in + sizeof mask, mask};
    visit_order_fields(view, unpack);
    legs.clear();
    if ((mask >> k_legs_bit & 1u) != 0) {
        std::uint32_t count;
        std::memcpy(&count, unpack.s, sizeof count);
        const char* s = unpack.s + sizeof count;
        for (std::uint32_t i = 0; i < count; ++i) {
            Unpack leg_unpack{s + 1, static_cast<unsigned char>(*s)};
            visit_leg_fields(legs.emplace_back(), leg_unpack);
            s = leg_unpack.s;
        }
        view.legs.emplace(legs.data(), legs.size());
    }
    return view;
}

}  // namespace tessaline
