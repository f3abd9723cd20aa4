# The libraries of the Windows cross build, under the names the Linux packages give them, over
# what scripts/windows-deps made ready in TESSALINE_WINDOWS_DEPS: static OpenSSL, libcurl,
# simdjson, date's tz.cpp and GoogleTest, and links to Debian's header-only libraries.
set(deps ${TESSALINE_WINDOWS_DEPS})
if(NOT EXISTS ${deps}/lib/libssl.a OR NOT EXISTS ${deps}/share/tzdata/windowsZones.xml)
  message(FATAL_ERROR "No Windows dependencies in ${deps}: run scripts/windows-deps first")
endif()
set(TESSALINE_TZDATA_DIR ${deps}/share/tzdata)

function(tessaline_import name)
  cmake_parse_arguments(arg "" "LIBRARY" "LINK;DEFINES" ${ARGN})
  if(arg_LIBRARY)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION ${arg_LIBRARY})
  else()
    add_library(${name} INTERFACE IMPORTED GLOBAL)
  endif()
  set_target_properties(${name} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${deps}/include
    INTERFACE_LINK_LIBRARIES "${arg_LINK}"
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}")
endfunction()

set(mingw_root /usr/x86_64-w64-mingw32)
tessaline_import(OpenSSL::Crypto LIBRARY ${deps}/lib/libcrypto.a LINK "ws2_32;gdi32;crypt32")
tessaline_import(OpenSSL::SSL LIBRARY ${deps}/lib/libssl.a LINK OpenSSL::Crypto)
tessaline_import(ZLIB::ZLIB LIBRARY ${mingw_root}/lib/libz.a)
tessaline_import(CURL::libcurl LIBRARY ${deps}/lib/libcurl.a
  LINK "OpenSSL::SSL;ZLIB::ZLIB;ws2_32;crypt32;bcrypt;advapi32;normaliz"
  DEFINES CURL_STATICLIB)
tessaline_import(simdjson::simdjson LIBRARY ${deps}/lib/libsimdjson.a)
tessaline_import(date::date-tz LIBRARY ${deps}/lib/libdate-tz.a
  LINK "ole32;shell32"
  DEFINES "USE_OS_TZDB=0;HAS_REMOTE_API=0;AUTO_DOWNLOAD=0;ONLY_C_LOCALE=1;HAS_STRING_VIEW=1")
tessaline_import(fmt::fmt DEFINES FMT_HEADER_ONLY)
tessaline_import(tomlplusplus::tomlplusplus DEFINES TOML_HEADER_ONLY=1)
tessaline_import(CLI11::CLI11)
tessaline_import(tl::expected)
# Windows 10 APIs; Asio's Windows sockets.
tessaline_import(Boost::headers LINK "ws2_32;mswsock" DEFINES "_WIN32_WINNT=0x0A00")

set(GTest_DIR ${deps}/lib/cmake/GTest)
