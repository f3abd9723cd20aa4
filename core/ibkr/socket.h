// A connected TCP socket: the one platform facility the TWS client needs. POSIX and Winsock
// implementations live in socket_posix.cpp and socket_windows.cpp.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/broker/broker_error.h"
#include "core/net/name_lookup.h"

namespace tessaline::tws {

class TcpSocket {
  public:
    // Looks `host` up and connects within `timeout`, the lookup and all its addresses together.
    // Errors are IoError values whose text is the lookup's failure ("name lookup of gw.example
    // timed out") or the operating system's message (e.g. "Connection refused (os error 111)").
    static Result<TcpSocket> connect(const std::string& host, std::uint16_t port,
                                     std::chrono::milliseconds timeout,
                                     const net::NameLookup& lookup = net::system_name_lookup);

    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    // Sends every byte within `timeout` (all of them, not each chunk); a peer that stops reading
    // makes it fail with "timed out sending data" once the socket buffers are full. After a
    // failure an unknown part of `bytes` may have been sent.
    Result<void> write_all(std::string_view bytes, std::chrono::milliseconds timeout);
    // Blocks until some bytes arrive; 0 means the peer closed the connection.
    Result<std::size_t> read_some(char* buffer, std::size_t size);
    // Limits how long read_some may block (0 = no limit); a timed-out read is an IoError.
    Result<void> set_read_timeout(std::chrono::milliseconds timeout);
    // Ends both directions; a read blocked in another thread returns at once. Safe to call
    // while another thread reads or writes, and more than once.
    void shutdown();

  private:
    struct Handle;
    explicit TcpSocket(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace tessaline::tws
