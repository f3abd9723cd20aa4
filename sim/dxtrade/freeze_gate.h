// A stream layer that can hold a push channel still: while frozen, no write goes out and no read
// that completes is handed on, so the WebSocket layer above answers no ping. The TCP connection
// stays open underneath, as with a server that hangs without closing anything.
#pragma once

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <utility>

namespace tessaline::sim {

// When a channel is frozen, shared by its gate's operations. Runs on the simulator's one thread.
class Freeze {
  public:
    explicit Freeze(const boost::asio::any_io_executor& executor) : timer_(executor) {}

    // Frozen for `length`, or until thaw() when none is given.
    void start(std::optional<std::chrono::milliseconds> length) {
        const auto now = Clock::now();
        until_ = length ? now + std::max(*length, std::chrono::milliseconds(0))
                        : Clock::time_point::max();
        // Waiters wake up, see the new end and wait again.
        timer_.expires_at(until_);
    }
    void thaw() {
        until_ = Clock::time_point::min();
        timer_.cancel();
    }
    bool frozen() const { return Clock::now() < until_; }
    // While reads are held, what arrives is not handed on (writes go on): a frame written a few
    // bytes at a time must not have the WebSocket layer's answer to a ping put into its middle.
    void hold_reads() { reads_held_ = true; }
    void release_reads() {
        reads_held_ = false;
        if (!frozen()) timer_.cancel();
    }
    bool holds(bool read) const { return frozen() || (read && reads_held_); }
    // Waits until the freeze (or the hold) may have ended; the caller checks holds() again.
    template <class Handler>
    void wait(Handler&& handler) {
        // A hold has no end of its own: wait for release_reads(). The expiry is moved only once,
        // since moving it wakes the other waiters.
        if (!frozen() && reads_held_ && timer_.expiry() != Clock::time_point::max()) {
            timer_.expires_at(Clock::time_point::max());
        }
        timer_.async_wait(std::forward<Handler>(handler));
    }

  private:
    using Clock = boost::asio::steady_timer::clock_type;
    boost::asio::steady_timer timer_;
    Clock::time_point until_ = Clock::time_point::min();
    bool reads_held_ = false;
};

template <class Next>
class FreezeGate {
  public:
    using executor_type = typename Next::executor_type;
    using next_layer_type = Next;

    FreezeGate(Next next, Freeze& freeze) : next_(std::move(next)), freeze_(freeze) {}

    executor_type get_executor() noexcept { return next_.get_executor(); }
    Next& next_layer() noexcept { return next_; }
    const Next& next_layer() const noexcept { return next_; }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            Op<Buffers, true>(*this, buffers), token, next_);
    }
    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
            Op<Buffers, false>(*this, buffers), token, next_);
    }

  private:
    // Waits out a freeze, transfers, and (for a read) waits out a freeze that began while the
    // read was pending before handing the data on.
    template <class Buffers, bool IsRead>
    struct Op {
        Op(FreezeGate& gate_in, const Buffers& buffers_in) : gate(gate_in), buffers(buffers_in) {}

        FreezeGate& gate;
        Buffers buffers;
        enum class Step { Before, Transfer, After } step = Step::Before;
        boost::beast::error_code result;
        std::size_t transferred = 0;

        template <class Self>
        void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
            if (step == Step::Transfer) {
                result = ec;
                transferred = n;
                step = IsRead ? Step::After : Step::Before;
                if (!IsRead) {
                    self.complete(result, transferred);
                    return;
                }
            }
            if (gate.freeze_.holds(IsRead) && !result) {
                gate.freeze_.wait(std::move(self));
                return;
            }
            if (step == Step::After) {
                self.complete(result, transferred);
                return;
            }
            step = Step::Transfer;
            if constexpr (IsRead) {
                gate.next_.async_read_some(buffers, std::move(self));
            } else {
                gate.next_.async_write_some(buffers, std::move(self));
            }
        }
    };

    Next next_;
    Freeze& freeze_;
};

// The WebSocket closing handshake's teardown goes to the layer underneath.
template <class Next>
void teardown(boost::beast::role_type role, FreezeGate<Next>& gate, boost::beast::error_code& ec) {
    using boost::beast::websocket::teardown;
    teardown(role, gate.next_layer(), ec);
}

template <class Next, class Handler>
void async_teardown(boost::beast::role_type role, FreezeGate<Next>& gate, Handler&& handler) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, gate.next_layer(), std::forward<Handler>(handler));
}

}  // namespace tessaline::sim
