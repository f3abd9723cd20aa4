/*
 * Makes random version-4 UUIDs, writes them as lowercase hyphenated hex, and folds them into
 * request numbers from 1000 to 9999.
 */
#include "core/dxtrade/uuid.h"

#include <fmt/format.h>

namespace tessaline {

Result<Uuid> new_uuid_v4() {
    Uuid uuid{};
    if (!os_random_bytes(uuid.data(), uuid.size())) {
        return tl::unexpected(BrokerError::io("the system random source is unavailable"));
    }
    // Keeps the low nibble of byte 6 and sets its high nibble to 4, the version.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    // Sets the top two bits of byte 8 to 10, the variant; the other six stay random.
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

std::string uuid_text(const Uuid& u) {
    return fmt::format(
        "{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-"
        "{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
        u[0], u[1], u[2], u[3], u[4], u[5], u[6], u[7], u[8], u[9], u[10], u[11], u[12], u[13],
        u[14], u[15]);
}

int uuid_request_number(const Uuid& uuid) {
    // Horner's rule on the big-endian bytes keeps the remainder without 128-bit arithmetic.
    unsigned remainder = 0;
    // remainder is below 9000, so remainder * 256 + byte stays below 2,304,256 and never
    // overflows.
    for (const std::uint8_t byte : uuid) remainder = (remainder * 256 + byte) % 9000;
    return 1000 + static_cast<int>(remainder);
}

}  // namespace tessaline
