#include <bcrypt.h>
#include <windows.h>

#include "core/dxtrade/uuid.h"

#pragma comment(lib, "bcrypt.lib")

namespace tessaline {

bool os_random_bytes(std::uint8_t* out, std::size_t size) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace tessaline
