// Frame splitting and push decoding on arbitrary input: must never crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/dxtrade/frame_split.h"
#include "core/dxtrade/push_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view frame(reinterpret_cast<const char*>(data), size);
    const tessaline::SplitFrame split = tessaline::split_frame(frame);
    for (const std::string_view message : split.messages) {
        if (auto event = tessaline::decode_message(message)) {
            auto updates = tessaline::to_updates(std::move(*event));
            (void)updates;
        }
    }
    return 0;
}
