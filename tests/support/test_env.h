// Setting and removing environment variables in tests, the same way on POSIX and Windows.
#pragma once

#include <cstdlib>

namespace tessaline::testing {

inline void set_env(const char* name, const char* value) {
#ifdef _WIN32
    // An empty value removes the variable on Windows.
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_env(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

}  // namespace tessaline::testing
