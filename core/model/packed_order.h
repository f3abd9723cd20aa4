// Orders packed into a few bytes each for keeping many of them: the fields of the order's JSON
// form (see order_json.h) without the record's padding and empty strings, and read back as views
// that the JSON writer writes exactly as the order they came from. The fields packed are those
// of the record's field list (record_fields.h) that are not read-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/model/record_fields.h"
#include "core/model/records.h"

namespace tessaline {

template <typename Record>
struct RecordView;

// A field as read back: texts point into the packed bytes, a list of records is a span of
// their views, numbers and flags are values. Read-only fields are not kept (NotPacked).
struct NotPacked {};

template <typename Member>
struct ViewOf {
    using type = Member;
};
template <>
struct ViewOf<std::optional<std::string>> {
    using type = std::optional<std::string_view>;
};
template <typename Record>
struct ViewOf<std::optional<std::vector<Record>>> {
    using type = std::optional<std::span<const RecordView<Record>>>;
};

template <typename Record, std::size_t I>
using field_view_t = std::conditional_t<field_at<Record, I>.read_only, NotPacked,
                                        typename ViewOf<member_at<Record, I>>::type>;

template <typename Record, typename Indices>
struct ViewTuple;
template <typename Record, std::size_t... I>
struct ViewTuple<Record, std::index_sequence<I...>> {
    using type = std::tuple<field_view_t<Record, I>...>;
};

// The index of `Member` in Record's field list.
template <typename Record, auto Member>
constexpr std::size_t field_index() {
    std::size_t found = field_count<Record>;
    for_each_field<Record>([&](auto i) {
        if constexpr (std::is_same_v<decltype(field_at<Record, i>.member), decltype(Member)>) {
            if (field_at<Record, i>.member == Member) found = i;
        }
    });
    return found;
}

// The fields of a packed record, indexed like its field list.
template <typename Record>
struct RecordView {
    using record_type = Record;

    typename ViewTuple<Record, std::make_index_sequence<field_count<Record>>>::type fields;

    // view.get<&Order::orderChainId>()
    template <auto Member>
    const auto& get() const {
        return std::get<field_index<Record, Member>()>(fields);
    }
};

using OrderView = RecordView<Order>;
using OrderLegView = RecordView<OrderLeg>;

// The bytes pack_order writes for `order`.
std::size_t packed_order_size(const Order& order);

// Writes the packed order at `out` and returns the end.
char* pack_order(char* out, const Order& order);

// The order packed at `in`. Its legs are kept in `legs` (cleared first), which the view's legs
// point into, so the view lasts as long as both the bytes and `legs` do.
OrderView unpack_order(const char* in, std::vector<OrderLegView>& legs);

}  // namespace tessaline
