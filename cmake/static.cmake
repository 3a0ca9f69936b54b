# Self-contained build (VPN_STATIC): everything but glibc goes into the program, so it starts on
# a fresh server that has no libcurl and no OpenSSL. docs/self-contained.md tells the why;
# scripts/build-static.sh builds the libcurl this needs and runs the whole build.

set(VPN_CURL_PREFIX "" CACHE PATH
    "Install prefix of a static libcurl built with only HTTP, HTTPS, OpenSSL and zlib")
if(NOT EXISTS "${VPN_CURL_PREFIX}/lib/libcurl.a" OR
   NOT EXISTS "${VPN_CURL_PREFIX}/include/curl/curl.h")
  message(FATAL_ERROR
    "VPN_STATIC needs -DVPN_CURL_PREFIX=<dir> with lib/libcurl.a and include/curl/curl.h; "
    "scripts/build-static.sh builds one")
endif()

# The distribution's libcurl.a cannot be used: it needs GSSAPI, LDAP, RTMP and SSH libraries
# that have no static form. Point FindCURL at ours and keep it from looking further.
set(CURL_NO_CURL_CMAKE ON)
set(CURL_INCLUDE_DIR "${VPN_CURL_PREFIX}/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${VPN_CURL_PREFIX}/lib/libcurl.a" CACHE FILEPATH "" FORCE)

set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED COMPONENTS SSL Crypto)
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)

# A static library does not name what it needs, so the target carries it. FindCURL leaves an
# existing CURL::libcurl alone.
add_library(CURL::libcurl STATIC IMPORTED)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${CURL_LIBRARY}"
  INTERFACE_INCLUDE_DIRECTORIES "${CURL_INCLUDE_DIR}"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
  INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;ZLIB::ZLIB;Threads::Threads")

# An older distribution's libstdc++ lacks symbol versions that GCC 12 asks for, so it goes in.
# libgcc stays shared: GCC 12's static unwinder calls _dl_find_object (glibc 2.35), and
# libgcc_s.so.1 is on every glibc system anyway, since glibc loads it itself for thread
# cancellation. Dropping unused sections drops libstdc++'s std::random_device code, whose
# arc4random needs glibc 2.36; tests/release checks that nothing newer than 2.34 is asked for.
add_link_options(-static-libstdc++ -Wl,--gc-sections)
