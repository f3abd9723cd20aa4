// The wait before each reconnect attempt: capped exponential (1 s doubling to 30 s) with equal
// jitter, so the attempt n waits between half and all of min(30 s, 1 s * 2^(n-1)). Half is fixed
// so a flapping server is never hammered; the random half spreads many clients apart. The count
// starts again once a connection has stayed up for a while.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace tessaline {

using SessionClock = std::chrono::steady_clock;
using SessionTime = SessionClock::time_point;

struct BackoffPolicy {
    std::chrono::milliseconds first = std::chrono::seconds(1);
    std::chrono::milliseconds cap = std::chrono::seconds(30);
    // A connection live at least this long resets the count: the next drop waits `first` again.
    std::chrono::milliseconds stable_after = std::chrono::seconds(30);
};

// Returns a value in [0, 1]; values outside are clamped.
using UnitRandom = std::function<double()>;

class Backoff {
  public:
    explicit Backoff(UnitRandom random, BackoffPolicy policy = {});

    // The wait before the next attempt, counting that attempt. `now` decides whether the last
    // connection lived long enough to start the count again.
    std::chrono::milliseconds next_delay(SessionTime now);
    // A connection came up at `now`.
    void connected(SessionTime now);
    void reset();
    // Attempts counted since the last reset.
    int attempts() const { return attempts_; }

  private:
    UnitRandom random_;
    BackoffPolicy policy_;
    int attempts_ = 0;
    std::optional<SessionTime> connected_at_;
};

}  // namespace tessaline
