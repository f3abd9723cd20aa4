// MessagePacer: keeps a client at or under TWS's message rate. TWS counts the messages of one
// connection per second and answers a burst over the limit with error 100 (repeated, it drops
// the connection), so messages beyond the limit wait their turn instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <vector>

namespace tessaline::tws {

// TWS's default limit (half the 100 market data lines of an account).
inline constexpr int k_max_messages_per_second = 50;

// At most `limit` messages in any window of one second. The times are the caller's (tests pass
// their own), so the pacer only computes; the sender waits.
class MessagePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // A limit of 0 or less lets everything through.
    explicit MessagePacer(int limit = k_max_messages_per_second);

    // Books the next message, which is ready at `now`, and returns how long it must wait: zero
    // while the window has room, else until the oldest of the last `limit` sends is one second
    // old. Messages booked while others wait queue behind them in booking order.
    Clock::duration reserve(Clock::time_point now);

  private:
    // The send times of the last `limit` messages, a ring with its oldest entry at next_.
    std::vector<Clock::time_point> sends_;
    std::size_t next_ = 0;
    std::size_t limit_;
};

}  // namespace tessaline::tws
