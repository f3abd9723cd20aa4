/*
 * Implements TcpSocket on POSIX sockets. connect resolves the host through the name lookup, then
 * tries each returned address in turn with a nonblocking connect bounded by poll, all under one
 * deadline. The connected descriptor is put back into blocking mode with Nagle's algorithm off,
 * and it lives in a heap Handle as an atomic int that shutdown may read from another thread.
 * Writes send without blocking and wait with poll against the whole write's deadline. Reads block
 * in recv, limited only by the SO_RCVTIMEO that set_read_timeout installs.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/ibkr/socket.h"

namespace tessaline::tws {
namespace {

// Formats errno as the strerror text followed by the numeric code, the form every operating system
// failure from this file takes.
BrokerError os_error(int code) {
    return BrokerError::io(fmt::format("{} (os error {})", std::strerror(code), code));
}

// Connects one resolved address, waiting at most `timeout`. Returns the descriptor or errno.
int connect_one(const addrinfo* ai, std::chrono::milliseconds timeout, int& error) {
    // SOCK_CLOEXEC keeps the descriptor from leaking into child processes started with exec.
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
        error = errno;
        return -1;
    }
    // Nonblocking only while connecting, so poll can bound the wait; the saved flags are restored
    // once the connection is up.
    const int flags = ::fcntl(fd, F_GETFL, 0);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    // EINPROGRESS means the handshake is under way. POLLOUT reports when it ends, well or not, and
    // SO_ERROR then tells which. A poll interrupted by a signal is restarted with the full
    // timeout.
    if (rc < 0 && errno == EINPROGRESS) {
        pollfd pfd{fd, POLLOUT, 0};
        do {
            rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        // No ready descriptor means the timeout ran out before the handshake ended.
        if (rc == 0) {
            error = ETIMEDOUT;
            ::close(fd);
            return -1;
        }
        int so_error = 0;
        socklen_t len = sizeof so_error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
        // errno carries the SO_ERROR result to the common failure branch below, which copies it
        // into `error`.
        rc = so_error == 0 ? 0 : -1;
        errno = so_error;
    }
    if (rc < 0) {
        error = errno;
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, flags);
    // TCP_NODELAY sends small request frames at once instead of holding them back to coalesce
    // them.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

}  // namespace

// Heap-held, so a moved TcpSocket is left with a null handle_, which the destructor and move
// assignment check before closing.
struct TcpSocket::Handle {
    std::atomic<int> fd{-1};
};

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The defaulted move leaves other.handle_ null, so the moved-from socket closes nothing.
TcpSocket::TcpSocket(TcpSocket&& other) noexcept = default;
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        if (handle_ && handle_->fd >= 0) ::close(handle_->fd);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

TcpSocket::~TcpSocket() {
    if (handle_ && handle_->fd >= 0) ::close(handle_->fd);
}

Result<TcpSocket> TcpSocket::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout,
                                     const net::NameLookup& lookup) {
    // One deadline covers the name lookup and every connect attempt.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto addresses = net::lookup_addresses(host, deadline, lookup);
    if (!addresses) return tl::unexpected(BrokerError::io(addresses.error()));
    const std::string service = std::to_string(port);
    // ECONNREFUSED is what is reported if no attempt sets `error`. Each failed attempt overwrites
    // it, so the last address's reason is the one returned.
    int error = ECONNREFUSED;
    int fd = -1;
    for (const auto& address : *addresses) {
        // One bound for the lookup and the whole list: an address that does not answer uses up
        // the time of the ones after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // ceil rounds a remainder of 0.3 ms up to 1 ms rather than down to 0, so only a deadline
        // that has really passed stops the loop.
        if (left.count() <= 0) {
            error = ETIMEDOUT;
            break;
        }
        // The address is numeric, so getaddrinfo only converts it and asks no name server.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* ai = nullptr;
        if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &ai) != 0) {
            // An address the numeric conversion rejects counts as EINVAL, and the next address is
            // tried.
            error = EINVAL;
            continue;
        }
        fd = connect_one(ai, left, error);
        ::freeaddrinfo(ai);
        if (fd >= 0) break;
    }
    if (fd < 0) return tl::unexpected(os_error(error));
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    return TcpSocket(std::move(handle));
}

// With a timeout of zero the first send still runs; only a wait for buffer space checks the
// deadline.
Result<void> TcpSocket::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        // Never block in send: a full socket buffer is waited for with poll, against the
        // deadline of the whole write.
        const ssize_t n =
            ::send(handle_->fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            // A partial send leaves the rest of the view for the next round.
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return tl::unexpected(os_error(errno));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return tl::unexpected(BrokerError::io("timed out sending data"));
        pollfd pfd{handle_->fd, POLLOUT, 0};
        // If poll returns 0 (time ran out) or is interrupted, the loop goes back to send, and the
        // deadline check above then decides whether to fail.
        if (::poll(&pfd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            return tl::unexpected(os_error(errno));
        }
    }
    return {};
}

Result<std::size_t> TcpSocket::read_some(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::recv(handle_->fd, buffer, size, 0);
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        // On a blocking socket EAGAIN comes from the SO_RCVTIMEO limit, hence the timeout text.
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return tl::unexpected(BrokerError::io("timed out waiting for data"));
        }
        return tl::unexpected(os_error(errno));
    }
}

Result<void> TcpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    timeval tv{};
    // The milliseconds are split into seconds and microseconds: 2500 ms becomes 2 s and 500000 us.
    // A zero timeval removes the limit.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    if (::setsockopt(handle_->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        return tl::unexpected(os_error(errno));
    }
    return {};
}

void TcpSocket::shutdown() {
    // Only shuts the connection down; the descriptor is closed later by the destructor or by move
    // assignment.
    if (handle_ && handle_->fd >= 0) ::shutdown(handle_->fd, SHUT_RDWR);
}

}  // namespace tessaline::tws
