// The recorder that `capture` installs for the whole process: the HTTP client, the push channel
// and the TWS client report what goes over the wire to it. With none installed (every other
// command) each report point costs one atomic load and nothing is kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::capture {

using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTP request and its answer (or the transport failure that ended it).
struct HttpExchange {
    std::string method;
    std::string url;
    Headers request_headers;
    std::optional<std::string> request_body;
    long status = 0;
    Headers headers;
    std::string body;
    // The transport failure's text; no answer came.
    std::optional<std::string> error;
};

enum class Direction { In, Out };

// Called from any thread (the main thread, the push reader, the TWS reader and stream threads);
// an implementation keeps the reports in the order the calls reach it.
class Recorder {
  public:
    virtual ~Recorder() = default;
    virtual void http(HttpExchange exchange) = 0;
    // A push channel opened to `url` with this Cookie header, or failed to open (`error`).
    virtual void push_opened(std::string_view url, std::string_view cookie_header,
                             std::optional<std::string_view> error) = 0;
    // One text frame of the push channel open now.
    virtual void push_frame(Direction direction, std::string_view text) = 0;
    // The push channel ended: "server" (a close frame), "client" (closed here) or the error.
    virtual void push_closed(std::string_view by) = 0;
    // One TWS message: its fields joined by NUL, as framed on the wire (without the length).
    virtual void tws_message(Direction direction, std::string_view payload) = 0;
};

// Installs `recorder` for the whole process (nullptr removes it). It must outlive every thread
// that may still report to it.
void install_recorder(Recorder* recorder);
// The installed recorder, or nullptr.
Recorder* active_recorder();

}  // namespace tessaline::capture
