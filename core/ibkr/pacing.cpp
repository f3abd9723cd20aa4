/*
 * Computes per-message waits for a sliding one-second window, kept as a ring of the last limit
 * send times.
 */
#include "core/ibkr/pacing.h"

#include <algorithm>

namespace tessaline::tws {

MessagePacer::MessagePacer(int limit) : limit_(limit > 0 ? static_cast<std::size_t>(limit) : 0) {
    sends_.reserve(limit_);
}

MessagePacer::Clock::duration MessagePacer::reserve(Clock::time_point now) {
    if (limit_ == 0) return Clock::duration::zero();
    if (sends_.size() < limit_) {
        // Earlier bookings may lie in the future (they wait): never send before them.
        const auto at = sends_.empty() ? now : std::max(now, sends_.back());
        sends_.push_back(at);
        return at - now;
    }
    const auto newest = sends_[(next_ + limit_ - 1) % limit_];
    // With limit 2 and sends booked at 0 and 0, a message ready at 0.1 s waits 0.9 s: the oldest
    // send plus one second is 1 s.
    const auto at = std::max({now, sends_[next_] + std::chrono::seconds(1), newest});
    sends_[next_] = at;
    next_ = (next_ + 1) % limit_;
    return at - now;
}

}  // namespace tessaline::tws
