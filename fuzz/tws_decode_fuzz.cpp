// Feeds arbitrary bytes through the TWS frame assembler and message decoder at several server
// versions: every input must decode or fail cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/ibkr/messages.h"
#include "core/ibkr/wire.h"

using namespace tessaline::tws;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the server version; the rest is the byte stream from TWS.
    const int sv =
        k_min_server_version + data[0] % (k_max_server_version - k_min_server_version + 1);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    // As a stream of frames.
    FrameAssembler assembler;
    assembler.append(bytes, length);
    for (;;) {
        auto frame = assembler.next();
        if (!frame || !*frame) break;
        const auto fields = split_fields(**frame);
        (void)decode_message(fields, sv);
        (void)peek_request_id(fields);
    }
    // As one payload, so that short inputs reach every decoder.
    const std::string payload(bytes, length);
    const auto fields = split_fields(payload);
    (void)decode_message(fields, sv);
    (void)decode_java_escapes(payload);
    return 0;
}
