// Writes everything the simulator receives as JSON lines, one entry per line, flushed at once,
// so tests can read the file while the simulator still runs.
#pragma once

#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaline::sim {

class Recorder {
  public:
    // An empty path records nothing.
    explicit Recorder(const std::string& path);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    bool enabled() const { return file_ != nullptr; }

    // {"seq":N,"kind":"http","conn":C,"method":..,"target":..,"headers":[[name,value],..],"body":..}
    void http_request(std::uint64_t conn, std::string_view method, std::string_view target,
                      const std::vector<std::pair<std::string, std::string>>& headers,
                      std::string_view body);
    // {"seq":N,"kind":"ws_open","conn":C,"channel":K,"session":S,"target":..,"headers":[..]}
    void ws_open(std::uint64_t conn, std::uint64_t channel, std::string_view session,
                 std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers);
    // {"seq":N,"kind":"ws_text"|"ws_binary","conn":C,"channel":K,"data":..}
    void ws_message(std::uint64_t conn, std::uint64_t channel, bool text, std::string_view data);
    // {"seq":N,"kind":"ws_closed","conn":C,"channel":K,"by":"client"|"server"|"error",
    //  "code":..,"reason":..}
    void ws_closed(std::uint64_t conn, std::uint64_t channel, std::string_view by,
                   std::optional<int> code, std::string_view reason);

  private:
    void write_entry(std::string_view kind, const std::string& members);

    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    std::uint64_t seq_ = 0;
};

}  // namespace tessaline::sim
