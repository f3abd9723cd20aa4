// Overwriting memory that held a secret before it is released, in a way the compiler may not
// drop as a dead store.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace tessaline {

void secure_wipe(void* data, std::size_t size);

// Zeroes the whole buffer (the capacity, not only the current size) and leaves `text` empty.
void secure_wipe(std::string& text);
void secure_wipe(std::optional<std::string>& text);

// Wipes a string when the scope ends, whichever way it ends.
class WipeOnExit {
  public:
    explicit WipeOnExit(std::string& text) : text_(text) {}
    ~WipeOnExit() { secure_wipe(text_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

  private:
    std::string& text_;
};

}  // namespace tessaline
