#include "sim/dxtrade/framing.h"

#include <fmt/format.h>

#include <array>

#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

std::string atmosphere_unit(std::string_view message) {
    return fmt::format("{}|{}", utf16_length(message), message);
}

std::string tracking_frame(std::string_view tracking_id) {
    return atmosphere_unit(tracking_id) + "|";
}

GarbagePiece garbage_piece(std::size_t n) {
    static const std::array<GarbagePiece, 10> pieces = {{
        {"X", true},
        {atmosphere_unit("garbage"), false},
        {"12345", true},
        {atmosphere_unit(R"({"no_type":true})"), false},
        {atmosphere_unit(R"({"type":42,"body":[]})"), false},
        {"||", true},
        {atmosphere_unit(R"({"type":"ORDERS","body":)"), false},
        {atmosphere_unit(R"({"type":"POSITIONS","body":{}})"), true},
        {atmosphere_unit(R"({"type":"NO_SUCH_TYPE","body":{"a":1}})"), false},
        {atmosphere_unit("[1,2,3]"), true},
    }};
    return pieces[n % pieces.size()];
}

}  // namespace tessaline::sim
