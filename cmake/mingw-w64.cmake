# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads, for std::thread).
# The static dependencies come from scripts/windows-deps: TESSALINE_WINDOWS_DEPS names its
# prefix; by default the one the script last made ready in ~/.cache/tessaline-windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TESSALINE_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TESSALINE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSALINE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSALINE_MINGW_TRIPLE}-windres)

if(NOT TESSALINE_WINDOWS_DEPS)
  if(DEFINED ENV{TESSALINE_WINDOWS_DEPS} AND NOT "$ENV{TESSALINE_WINDOWS_DEPS}" STREQUAL "")
    set(TESSALINE_WINDOWS_DEPS "$ENV{TESSALINE_WINDOWS_DEPS}/current")
  else()
    set(TESSALINE_WINDOWS_DEPS "$ENV{HOME}/.cache/tessaline-windows/current")
  endif()
endif()
# Passed on to try_compile projects too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TESSALINE_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH /usr/${TESSALINE_MINGW_TRIPLE} ${TESSALINE_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained exe: no libstdc++, libgcc or winpthread DLL to ship.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
