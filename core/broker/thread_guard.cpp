#include "core/broker/thread_guard.h"

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

#include "core/log/log.h"

namespace tessaline {
namespace {

// Appends `text` at `used`, control characters shown as '?', within the buffer's size.
std::size_t append(char* buffer, std::size_t size, std::size_t used, std::string_view text) {
    for (const char c : text) {
        if (used == size) break;
        const auto byte = static_cast<unsigned char>(c);
        buffer[used++] = byte < 0x20 || byte == 0x7F ? '?' : c;
    }
    return used;
}

}  // namespace

void report_escaped_exception(std::string_view where) noexcept {
    std::string_view reason = "unknown exception";
    try {
        throw;
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    // Room for the line break is kept back; a longer text is cut.
    char line[512];
    std::size_t used = append(line, sizeof line - 1, 0, where);
    used = append(line, sizeof line - 1, used, ": ");
    used = append(line, sizeof line - 1, used, reason);
    line[used++] = '\n';
    write_stderr(std::string_view(line, used));
}

}  // namespace tessaline
