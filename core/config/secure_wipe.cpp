#include "core/config/secure_wipe.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <string.h>
#endif

namespace tessaline {

void secure_wipe(void* data, std::size_t size) {
    if (data == nullptr || size == 0) return;
#ifdef _WIN32
    ::SecureZeroMemory(data, size);
#else
    ::explicit_bzero(data, size);
#endif
}

void secure_wipe(std::string& text) {
    // The bytes past size() may still hold a longer value the string had before.
    text.resize(text.capacity());
    secure_wipe(text.data(), text.size());
    text.clear();
}

void secure_wipe(std::optional<std::string>& text) {
    if (text) secure_wipe(*text);
    text.reset();
}

}  // namespace tessaline
