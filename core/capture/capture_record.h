// One thing a capture saw, as the recorder keeps it until the capture is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/capture/recorder.h"

namespace tessaline::capture {

struct Record {
    enum class Kind { Http, PushOpen, PushFrame, PushClosed, Tws };
    Kind kind = Kind::Http;
    // Milliseconds since the capture started (monotonic clock).
    std::int64_t t_ms = 0;
    // The push channel it belongs to, counted from 1 in the order they opened.
    int channel = 0;
    Direction direction = Direction::In;
    HttpExchange http;  // Http
    // PushOpen: the URL; PushFrame: the frame; PushClosed: who ended it; Tws: the payload.
    std::string text;
    std::string cookie_header;         // PushOpen
    std::optional<std::string> error;  // PushOpen that failed
};

}  // namespace tessaline::capture
