// An unbounded multi-producer, single-consumer FIFO channel. Senders never block; a send fails
// once the receiver is gone. Receives tell "timed out"/"empty" apart from "disconnected" (every
// sender gone and nothing left to take).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <tl/expected.hpp>
#include <utility>

#include "core/model/stream_update.h"

namespace tessaline {

enum class RecvError { TimedOut, Empty, Disconnected };

namespace detail {
template <typename T>
struct ChannelCore {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
        std::lock_guard lock(core_->mutex);
        ++core_->senders;
    }
    Sender(const Sender& other) : Sender(other.core_) {}
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender() {
        if (!core_) return;
        bool last = false;
        {
            std::lock_guard lock(core_->mutex);
            last = --core_->senders == 0;
        }
        if (last) core_->ready.notify_all();
    }

    // False when the receiver is gone: the producer's signal to stop.
    bool send(T value) const {
        {
            std::lock_guard lock(core_->mutex);
            if (!core_->receiver_alive) return false;
            core_->queue.push_back(std::move(value));
        }
        core_->ready.notify_one();
        return true;
    }

  private:
    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
class Receiver {
  public:
    explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
    Receiver(Receiver&&) noexcept = default;
    // Dropping the channel this receiver held tells its senders to stop, as the destructor does.
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            core_ = std::move(other.core_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits up to `timeout`; returns at once with Disconnected when every sender is gone.
    template <typename Rep, typename Period>
    tl::expected<T, RecvError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(core_->mutex);
        const bool woke = core_->ready.wait_for(
            lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
        if (!core_->queue.empty()) return pop_locked();
        if (!woke) return tl::unexpected(RecvError::TimedOut);
        return tl::unexpected(RecvError::Disconnected);
    }

    // Blocks until a value arrives or every sender is gone.
    tl::expected<T, RecvError> recv() {
        std::unique_lock lock(core_->mutex);
        core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
        if (!core_->queue.empty()) return pop_locked();
        return tl::unexpected(RecvError::Disconnected);
    }

    tl::expected<T, RecvError> try_recv() {
        std::lock_guard lock(core_->mutex);
        if (!core_->queue.empty()) return pop_locked();
        if (core_->senders == 0) return tl::unexpected(RecvError::Disconnected);
        return tl::unexpected(RecvError::Empty);
    }

  private:
    void release() {
        if (!core_) return;
        {
            std::lock_guard lock(core_->mutex);
            core_->receiver_alive = false;
            core_->queue.clear();
        }
        core_.reset();
    }

    T pop_locked() {
        T value = std::move(core_->queue.front());
        core_->queue.pop_front();
        return value;
    }

    std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto core = std::make_shared<detail::ChannelCore<T>>();
    return {Sender<T>(core), Receiver<T>(core)};
}

using UpdateSender = Sender<StreamUpdate>;
using UpdateReceiver = Receiver<StreamUpdate>;

inline std::pair<UpdateSender, UpdateReceiver> make_update_channel() {
    return make_channel<StreamUpdate>();
}

}  // namespace tessaline
