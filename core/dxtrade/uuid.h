// Version-4 UUIDs drawn from the operating system's random source, and the request numbers
// the DXtrade order requests derive from them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/broker/broker_error.h"

namespace tessaline {

using Uuid = std::array<std::uint8_t, 16>;

// Fills `size` bytes from the OS random source (getrandom / BCryptGenRandom); false on failure.
bool os_random_bytes(std::uint8_t* out, std::size_t size);

// A fresh random UUID with the version (4) and variant (10xx) bits set.
Result<Uuid> new_uuid_v4();

// Lowercase hyphenated 8-4-4-4-12 form.
std::string uuid_text(const Uuid& uuid);

// 1000 + (the UUID read as an unsigned 128-bit big-endian integer) mod 9000: 1000..9999.
int uuid_request_number(const Uuid& uuid);

}  // namespace tessaline
