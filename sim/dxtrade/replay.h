// tessaline-sim --replay: a capture written by `tessaline-cli capture` (docs/capture-format.md)
// served back. Requests are answered with the recorded answers, looked up by method and target;
// each push channel that opens gets the frames of the channel recorded in the same place, in
// the recorded order, as fast as they go out.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/dxtrade/routes.h"

namespace tessaline::sim {

struct RecordedAnswer {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The request got no answer (a transport failure): the connection is closed instead.
    bool none = false;
};

struct RecordedChannel {
    std::vector<std::string> frames;
    // The server ended it (a close frame or an error), after its frames.
    bool ended_by_server = false;
};

class Replay {
  public:
    // Reads a capture; on failure returns the reason in `error`.
    static std::optional<Replay> load(const std::string& path, std::string& error);

    // The answer to a request: the next one recorded for its method and target (the last one
    // again once they run out), else the same for its method and path without the query, else
    // 404. Nothing when the request was recorded without an answer. The login page (GET /),
    // where every connect starts, starts the replay over: answers and channels from the first.
    std::optional<HttpReply> reply(const HttpRequest& request);

    // What the next push channel to open sends: the recorded channels in the order they
    // opened, then channels that send nothing.
    RecordedChannel next_channel();

  private:
    using Answers = std::map<std::string, std::deque<RecordedAnswer>, std::less<>>;
    static std::optional<RecordedAnswer> take(Answers& answers, const std::string& key);

    void start_over();

    Answers recorded_by_target_;
    Answers recorded_by_path_;
    Answers by_target_;
    Answers by_path_;
    std::vector<RecordedChannel> channels_;
    std::size_t opened_ = 0;
};

}  // namespace tessaline::sim
