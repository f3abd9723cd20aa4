// bcrypt.h needs windows.h's types first (the library is linked by
// core/CMakeLists.txt).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "core/dxtrade/uuid.h"

namespace tessaline {

bool os_random_bytes(std::uint8_t* out, std::size_t size) {
    return BCryptGenRandom(nullptr, out, static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

}  // namespace tessaline
