/*
 * Computes each reconnect wait from a doubling ceiling and a clamped random fraction. connected
 * records when a link came up, so that the next next_delay can restart the count, and reset clears
 * both.
 */
#include "core/session/backoff.h"

#include <algorithm>
#include <utility>

namespace tessaline {

Backoff::Backoff(UnitRandom random, BackoffPolicy policy)
    : random_(std::move(random)), policy_(policy) {}

std::chrono::milliseconds Backoff::next_delay(SessionTime now) {
    // The connect time is used once, so a drop after a short-lived connection keeps counting up.
    if (connected_at_ && now - *connected_at_ >= policy_.stable_after) attempts_ = 0;
    connected_at_.reset();
    // Doubling stops at the cap; the shift count is bounded so it never overflows.
    std::chrono::milliseconds ceiling = policy_.first;
    // For example, with first at 1 s and attempts_ at 3, the ceiling goes 2, 4, 8 s, and the wait
    // is 4 s plus up to 4 s.
    for (int i = 0; i < attempts_ && ceiling < policy_.cap; ++i) ceiling *= 2;
    ceiling = std::min(ceiling, policy_.cap);
    ++attempts_;
    double unit = random_();
    if (!(unit >= 0.0)) unit = 0.0;  // NaN included
    if (unit > 1.0) unit = 1.0;
    const auto half = ceiling / 2;
    const auto jitter = std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(
        unit * static_cast<double>((ceiling - half).count())));
    return half + jitter;
}

void Backoff::connected(SessionTime now) { connected_at_ = now; }

void Backoff::reset() {
    attempts_ = 0;
    connected_at_.reset();
}

}  // namespace tessaline
