// The recorder behind `capture`: keeps every report in arrival order with its time, and at the
// end writes them as one versioned JSON Lines text (docs/capture-format.md), redacted.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/capture/capture_record.h"
#include "core/capture/recorder.h"
#include "core/capture/redaction.h"

namespace tessaline::capture {

inline constexpr std::string_view k_format_name = "tessaline-capture";
inline constexpr int k_format_version = 1;

struct CaptureHeader {
    std::string backend;  // "dxtrade" or "ibkr"
    int seconds = 0;      // how long the stream was kept open
    // The configured account, so a replay can be configured the same way (redacted).
    std::optional<std::string> account;
};

class CaptureWriter final : public Recorder {
  public:
    explicit CaptureWriter(CaptureHeader header);

    // A value known to be secret before anything is seen (the configured account, user name).
    void learn(SecretKind kind, std::string_view value);

    void http(HttpExchange exchange) override;
    void push_opened(std::string_view url, std::string_view cookie_header,
                     std::optional<std::string_view> error) override;
    void push_frame(Direction direction, std::string_view text) override;
    void push_closed(std::string_view by) override;
    void tws_message(Direction direction, std::string_view payload) override;

    struct Text {
        std::string lines;
        std::size_t records = 0;
    };
    // Stops recording (later reports are dropped) and returns the capture: the header line,
    // then one line per record. Every secret the records carry is learned before the first
    // line is made, so nothing is written before it is redacted.
    Text finish();

  private:
    void add(Record record);

    CaptureHeader header_;
    const std::chrono::steady_clock::time_point start_;
    const std::chrono::system_clock::time_point started_;
    std::mutex mutex_;
    bool finished_ = false;
    int channels_ = 0;
    std::vector<Record> records_;
    Redactor redactor_;
};

}  // namespace tessaline::capture
