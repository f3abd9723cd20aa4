#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/output.h"

namespace tessaline {

tl::expected<UpdateReceiver, int> open_event_stream(
    ConnectResult& connection, ResultFormat format,
    const std::function<void(const StreamUpdate&)>& on_drained) {
    auto stream = std::move(connection.starter).start();
    if (!stream) {
        return tl::unexpected(report_failure(
            format, fmt::format("Failed to start WS stream: {}", stream.error().display()),
            stream.error()));
    }
    // Whatever was queued before the caller's request is stale for it.
    UpdateReceiver receiver = std::move(stream->receiver);
    while (true) {
        auto update = receiver.try_recv();
        if (!update) break;
        if (on_drained) on_drained(*update);
    }
    // Dropping the handle detaches the reader thread; it ends with the process.
    return receiver;
}

}  // namespace tessaline
