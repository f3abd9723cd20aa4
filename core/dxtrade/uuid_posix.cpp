/*
 * Fills a buffer from getrandom, looping until every byte has arrived and retrying when a signal
 * interrupts the call.
 */
#include <sys/random.h>

#include <cerrno>

#include "core/dxtrade/uuid.h"

namespace tessaline {

bool os_random_bytes(std::uint8_t* out, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::getrandom(out, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // getrandom may return fewer bytes than asked for, so the loop continues after the bytes
        // already written.
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tessaline
