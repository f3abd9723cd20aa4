// The pushed order's decoder, which also reports the first member of the order's
// "instruments" object; every other record decodes through its field list (wire_decode.h).
#include "core/dxtrade/wire_decode.h"

namespace tessaline {

bool decode_pushed_order(const simdjson::dom::element& value, Order& out,
                         std::optional<std::string_view>& first_instrument,
                         json_read::ReadError& error) {
    return record_read::read_record(value, out, error, &first_instrument);
}

}  // namespace tessaline
