/*
 * Implements TcpSocket on Winsock. connect starts Winsock once per process, resolves the host
 * under one deadline, then tries each address with a nonblocking connect bounded by select. The
 * connected SOCKET goes back into blocking mode with Nagle's algorithm off and is kept in a heap
 * Handle as an atomic value. Timeouts come from socket options rather than polling: write_all sets
 * SO_SNDTIMEO before every send to what remains of its deadline, and set_read_timeout sets
 * SO_RCVTIMEO for read_some. Failures become IoError values that carry the system's message text
 * and the numeric code.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "core/ibkr/socket.h"

namespace tessaline::tws {
namespace {

// Asks the system for the text of an error code. FormatMessageA allocates the buffer itself, and
// LocalFree releases it; when there is no text the result is "unknown error".
std::string system_message(int code) {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // n is the number of characters written, so the string is built from exactly that many.
    std::string message = n > 0 && text != nullptr ? std::string(text, n) : "unknown error";
    if (text != nullptr) LocalFree(text);
    // System messages end in a period and a line break. Both are stripped so that os_error can add
    // its own period before the code, ending in ". (os error N)".
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// WSAECONNREFUSED reads "No connection could be made because the target machine actively
// refused it".
BrokerError os_error(int code) {
    return BrokerError::io(fmt::format("{}. (os error {})", system_message(code), code));
}

bool start_winsock() {
    // A function-local static runs WSAStartup once, with thread-safe initialisation under C++
    // rules, and keeps the result; a failure is never retried.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

// Connects one resolved address, waiting at most `timeout`. Returns the socket, or
// INVALID_SOCKET and the error code.
SOCKET connect_one(const addrinfo* ai, std::chrono::milliseconds timeout, int& error) {
    SOCKET s = socket(ai->ai_family, ai->ai_socktype, ai->ai_protocol);
    if (s == INVALID_SOCKET) {
        error = WSAGetLastError();
        return INVALID_SOCKET;
    }
    u_long nonblocking = 1;
    // Nonblocking, so connect returns at once and select can bound the wait.
    ioctlsocket(s, FIONBIO, &nonblocking);
    // WSAEWOULDBLOCK is Winsock's sign that the connect is in progress; any other error ends the
    // attempt at this address.
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == SOCKET_ERROR &&
        WSAGetLastError() != WSAEWOULDBLOCK) {
        error = WSAGetLastError();
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Winsock's select reports a failed connect in the exception set, not the write set, so both
    // sets are watched.
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Split into seconds and microseconds: 1500 ms becomes 1 s and 500000 us.
    timeval tv{static_cast<long>(timeout.count() / 1000),
               static_cast<long>((timeout.count() % 1000) * 1000)};
    // Winsock ignores select's first argument.
    const int ready = select(0, nullptr, &writable, &failed, &tv);
    // With ready at 0 (timeout) or below, the error stays WSAETIMEDOUT, because getsockopt is
    // asked only when select reported the socket.
    if (ready <= 0 || FD_ISSET(s, &failed)) {
        int so_error = WSAETIMEDOUT;
        int len = sizeof so_error;
        if (ready > 0)
            getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
        error = so_error;
        closesocket(s);
        return INVALID_SOCKET;
    }
    // Back to blocking, so later send and recv calls block and obey the SO_SNDTIMEO and
    // SO_RCVTIMEO limits.
    nonblocking = 0;
    ioctlsocket(s, FIONBIO, &nonblocking);
    BOOL one = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    return s;
}

}  // namespace

// Heap-held, so a move leaves handle_ null, which the destructor and move assignment check before
// closing.
struct TcpSocket::Handle {
    std::atomic<SOCKET> fd{INVALID_SOCKET};
};

TcpSocket::TcpSocket(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TcpSocket::TcpSocket(TcpSocket&& other) noexcept = default;
// Closes any socket this object holds before taking over other's handle; assigning an object to
// itself does nothing.
TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept {
    if (this != &other) {
        if (handle_ && handle_->fd != INVALID_SOCKET) closesocket(handle_->fd);
        handle_ = std::move(other.handle_);
    }
    return *this;
}

TcpSocket::~TcpSocket() {
    if (handle_ && handle_->fd != INVALID_SOCKET) closesocket(handle_->fd);
}

Result<TcpSocket> TcpSocket::connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout,
                                     const net::NameLookup& lookup) {
    // Winsock must be started before getaddrinfo or socket is called.
    if (!start_winsock()) return tl::unexpected(BrokerError::io("WSAStartup failed"));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto addresses = net::lookup_addresses(host, deadline, lookup);
    if (!addresses) return tl::unexpected(BrokerError::io(addresses.error()));
    const std::string service = std::to_string(port);
    // WSAECONNREFUSED is reported if no attempt sets `error`; otherwise the last attempt's reason
    // is returned.
    int error = WSAECONNREFUSED;
    SOCKET fd = INVALID_SOCKET;
    for (const auto& address : *addresses) {
        // One bound for the lookup and the whole list: an address that does not answer uses up
        // the time of the ones after it.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // ceil rounds a remainder of 0.3 ms up to 1 ms, so only a deadline that has really passed
        // stops the loop.
        if (left.count() <= 0) {
            error = WSAETIMEDOUT;
            break;
        }
        // The address is numeric, so getaddrinfo only converts it and asks no name server.
        addrinfo hints{};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        // The protocol is fixed as well, so the result describes a TCP stream socket for
        // connect_one.
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* ai = nullptr;
        if (getaddrinfo(address.c_str(), service.c_str(), &hints, &ai) != 0) {
            // An address the numeric conversion rejects counts as WSAEINVAL, and the next one is
            // tried.
            error = WSAEINVAL;
            continue;
        }
        fd = connect_one(ai, left, error);
        freeaddrinfo(ai);
        if (fd != INVALID_SOCKET) break;
    }
    if (fd == INVALID_SOCKET) return tl::unexpected(os_error(error));
    auto handle = std::make_unique<Handle>();
    handle->fd = fd;
    return TcpSocket(std::move(handle));
}

// The send timeout is reset before each send to what is left, so the whole write shares one
// budget. With 1000 ms and a first send that takes 700 ms, the next send may block for at most 300
// ms.
Result<void> TcpSocket::write_all(std::string_view bytes, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!bytes.empty()) {
        // Each send may block only for what is left of the whole write's time.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return tl::unexpected(BrokerError::io("timed out sending data"));
        // Windows takes SO_SNDTIMEO as a DWORD of milliseconds.
        const DWORD ms = static_cast<DWORD>(left.count());
        if (setsockopt(handle_->fd, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms),
                       sizeof ms) != 0) {
            return tl::unexpected(os_error(WSAGetLastError()));
        }
        const int n = send(handle_->fd, bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            // A send that reaches the option's limit fails with WSAETIMEDOUT and gets the same
            // text as a timeout in the POSIX build.
            if (error == WSAETIMEDOUT) {
                return tl::unexpected(BrokerError::io("timed out sending data"));
            }
            return tl::unexpected(os_error(error));
        }
        // A partial send leaves the rest of the view for the next round, which has a shorter
        // limit.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

Result<std::size_t> TcpSocket::read_some(char* buffer, std::size_t size) {
    const int n = recv(handle_->fd, buffer, static_cast<int>(size), 0);
    if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // WSAETIMEDOUT here is the SO_RCVTIMEO limit installed by set_read_timeout.
        if (error == WSAETIMEDOUT) {
            return tl::unexpected(BrokerError::io("timed out waiting for data"));
        }
        return tl::unexpected(os_error(error));
    }
    return static_cast<std::size_t>(n);
}

Result<void> TcpSocket::set_read_timeout(std::chrono::milliseconds timeout) {
    // 0 ms means no limit for Winsock as well.
    const DWORD ms = static_cast<DWORD>(timeout.count());
    if (setsockopt(handle_->fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms),
                   sizeof ms) != 0) {
        return tl::unexpected(os_error(WSAGetLastError()));
    }
    return {};
}

void TcpSocket::shutdown() {
    // Only shuts the connection down; closesocket is left to the destructor or to move assignment.
    if (handle_ && handle_->fd != INVALID_SOCKET) ::shutdown(handle_->fd, SD_BOTH);
}

}  // namespace tessaline::tws
