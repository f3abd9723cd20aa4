#include "core/model/packed_order.h"

#include <array>
#include <cstring>
#include <string>

namespace tessaline {
namespace {

// A record packs as a mask of its present fields, then each present field in the order of
// the field list: a text as its 32-bit size and its bytes, a number as its 8 bytes, a flag as
// 1 byte. The mask has one bit per packed field, the fields first and the lists of records
// (an order's legs) after them, in as many bytes as that takes. A present list follows the
// fields as a 32-bit count and each element packed as a record.
template <typename Member>
inline constexpr bool is_record_list = false;
template <typename Record>
inline constexpr bool is_record_list<std::optional<std::vector<Record>>> = true;

template <typename Record, std::size_t I>
inline constexpr bool is_packed = !field_at<Record, I>.read_only;

template <typename Record, std::size_t I>
inline constexpr bool is_packed_value =
    is_packed<Record, I> && !is_record_list<member_at<Record, I>>;

template <typename Record, std::size_t I>
inline constexpr bool is_packed_list = is_packed<Record, I>&& is_record_list<member_at<Record, I>>;

// The mask bit of field I: the values by their order, then the lists.
template <typename Record>
inline constexpr auto mask_bits = [] {
    std::array<unsigned, field_count<Record>> bits{};
    unsigned next = 0;
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_value<Record, i>) bits[i] = next++;
    });
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_list<Record, i>) bits[i] = next++;
    });
    return std::pair{bits, next};
}();

template <typename Record>
inline constexpr std::size_t mask_bytes = (mask_bits<Record>.second + 7) / 8;
static_assert(mask_bytes<Order> <= sizeof(std::uint32_t));

// The mask's bytes, lowest first. Byte by byte rather than a memcpy of the variable, which
// would keep the mask in memory while the fields are packed.
template <typename Record>
void put_mask(char* out, std::uint32_t mask) {
    for (std::size_t k = 0; k < mask_bytes<Record>; ++k)
        out[k] = static_cast<char>(mask >> (8 * k) & 0xFF);
}

template <typename Record>
std::uint32_t get_mask(const char* in) {
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < mask_bytes<Record>; ++k)
        mask |= std::uint32_t{static_cast<unsigned char>(in[k])} << (8 * k);
    return mask;
}

template <typename Record>
std::size_t packed_size(const Record& record) {
    std::size_t bytes = mask_bytes<Record>;
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed<Record, i>) {
            const auto& value = record.*(field_at<Record, i>.member);
            if (!value) return;
            using M = member_at<Record, i>;
            if constexpr (is_record_list<M>) {
                bytes += sizeof(std::uint32_t);
                for (const auto& element : *value) bytes += packed_size(element);
            } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
                bytes += sizeof(std::uint32_t) + value->size();
            } else {
                bytes += sizeof(*value);
            }
        }
    });
    return bytes;
}

template <typename Record>
char* pack(char* out, const Record& record) {
    std::uint32_t mask = 0;
    char* d = out + mask_bytes<Record>;
    const auto put = [&](auto i) {
        const auto& value = record.*(field_at<Record, i>.member);
        if (!value) return;
        mask |= 1u << mask_bits<Record>.first[i];
        using M = member_at<Record, i>;
        if constexpr (is_record_list<M>) {
            const auto count = static_cast<std::uint32_t>(value->size());
            std::memcpy(d, &count, sizeof count);
            d += sizeof count;
            for (const auto& element : *value) d = pack(d, element);
        } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            const auto size = static_cast<std::uint32_t>(value->size());
            std::memcpy(d, &size, sizeof size);
            if (size != 0) std::memcpy(d + sizeof size, value->data(), size);
            d += sizeof size + size;
        } else {
            std::memcpy(d, &*value, sizeof(*value));
            d += sizeof(*value);
        }
    };
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_value<Record, i>) put(i);
    });
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_list<Record, i>) put(i);
    });
    put_mask<Record>(out, mask);
    return d;
}

// Reads the record packed at `in` into `view` and returns the end. A list's elements go into
// `elements` (the one list a record may have), which the view's span points into.
template <typename Record, typename Elements = void>
const char* unpack(const char* in, RecordView<Record>& view, Elements* elements = nullptr) {
    const std::uint32_t mask = get_mask<Record>(in);
    const char* s = in + mask_bytes<Record>;
    // `list` is `elements`, passed so that its use depends on the field.
    const auto get = [&](auto i, auto* list) {
        if ((mask >> mask_bits<Record>.first[i] & 1u) == 0) return;
        auto& value = std::get<i>(view.fields);
        using M = member_at<Record, i>;
        if constexpr (is_record_list<M>) {
            std::uint32_t count;
            std::memcpy(&count, s, sizeof count);
            s += sizeof count;
            list->clear();
            for (std::uint32_t k = 0; k < count; ++k) s = unpack(s, list->emplace_back());
            value.emplace(list->data(), list->size());
        } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
            std::uint32_t size;
            std::memcpy(&size, s, sizeof size);
            value.emplace(s + sizeof size, size);
            s += sizeof size + size;
        } else {
            typename M::value_type v;
            std::memcpy(&v, s, sizeof v);
            value = v;
            s += sizeof v;
        }
    };
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_value<Record, i>) get(i, elements);
    });
    for_each_field<Record>([&](auto i) {
        if constexpr (is_packed_list<Record, i>) get(i, elements);
    });
    return s;
}

}  // namespace

std::size_t packed_order_size(const Order& order) { return packed_size(order); }

char* pack_order(char* out, const Order& order) { return pack(out, order); }

OrderView unpack_order(const char* in, std::vector<OrderLegView>& legs) {
    OrderView view;
    legs.clear();
    unpack(in, view, &legs);
    return view;
}

}  // namespace tessaline
