/*
 * Builds the simulator's push channel bytes: messages wrapped as Atmosphere units, the opening
 * tracking frame, raw WebSocket text frames and a fixed set of garbage pieces.
 */
#include "sim/dxtrade/framing.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "core/text/utf8.h"
#include "sim/dxtrade/json_text.h"

namespace tessaline::sim {

std::string atmosphere_unit(std::string_view message) {
    // The prefix counts UTF-16 units, not bytes: "é" is two bytes but gives "1|é".
    return fmt::format("{}|{}", utf16_length(message), message);
}

std::string handshake_message(std::string_view tracking_id, bool with_fields) {
    return with_fields ? fmt::format("{}|0||", tracking_id) : std::string(tracking_id);
}

std::string tracking_frame(std::string_view tracking_id, bool with_fields) {
    const std::string unit = atmosphere_unit(handshake_message(tracking_id, with_fields));
    // Without fields, the lone id unit gets a closing bar of its own.
    return with_fields ? unit : unit + "|";
}

std::string raw_text_frame(std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));  // FIN, text
    const std::uint64_t size = payload.size();
    // Length encoding per RFC 6455: below 126 it goes in the second byte, up to 0xFFFF it is 126
    // plus two big-endian bytes, and above that it is 127 plus eight; a 300-byte payload starts
    // 0x81 0x7E 0x01 0x2C.
    if (size < 126) {
        frame.push_back(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        for (int shift = 8; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(static_cast<char>((size >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

GarbagePiece garbage_piece(std::size_t n) {
    // Built once on the first call; the index wraps, so n = 13 gives the fourth piece.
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
