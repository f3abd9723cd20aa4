// Ctrl+C (SIGINT) and SIGTERM as a request to stop that a command's loop reads, for commands
// that run until the user ends them. The C library's signal() serves both Linux and Windows.
#pragma once

namespace tessaline {

// Catches the two signals while it lives; the previous handlers come back afterwards.
class StopRequest {
  public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    // Whether a stop signal arrived since this object was made.
    bool requested() const;
};

}  // namespace tessaline
