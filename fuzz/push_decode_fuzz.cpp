// Frame splitting and push decoding on arbitrary input: must never crash, hang or leak, and
// never allocate far beyond what the input holds (run with -malloc_limit_mb, see scripts/fuzz).
//
// An input that starts with 0xFF is a repetition: 0xFF, one byte n, then prefix 0x00 unit 0x00
// suffix; the frame is the prefix, the unit repeated 2^(n % 24) times (at most 8 MiB in all) and
// the suffix. A few bytes then stand for a message of megabytes, such as an ORDERS body of a
// million zeros, which mutations of plain inputs would take long to grow into.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dxtrade/frame_decode.h"

namespace {

constexpr std::size_t k_max_expanded = 8 << 20;

std::string expand(std::string_view input) {
    if (input.size() < 2) return std::string();
    const std::size_t times = std::size_t{1} << (static_cast<unsigned char>(input[1]) % 24);
    input.remove_prefix(2);
    const std::size_t unit_at = input.find('\0');
    const std::size_t suffix_at =
        unit_at == std::string_view::npos ? unit_at : input.find('\0', unit_at + 1);
    if (suffix_at == std::string_view::npos) return std::string(input);
    const std::string_view prefix = input.substr(0, unit_at);
    const std::string_view unit = input.substr(unit_at + 1, suffix_at - unit_at - 1);
    const std::string_view suffix = input.substr(suffix_at + 1);
    std::string frame(prefix);
    for (std::size_t i = 0; i < times && frame.size() + unit.size() <= k_max_expanded; ++i)
        frame += unit;
    frame += suffix;
    return frame;
}

void decode_updates(std::string_view frame) {
    (void)tessaline::decode_frame(frame, [](tessaline::PushEvent&& event) {
        auto updates = tessaline::to_updates(std::move(event));
        (void)updates;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (!input.empty() && static_cast<unsigned char>(input[0]) == 0xFF) {
        decode_updates(expand(input));
    } else {
        decode_updates(input);
    }
    return 0;
}
