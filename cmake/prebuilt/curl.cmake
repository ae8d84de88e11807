# libcurl for the prebuilt module, built from Debian's source package (with
# Debian's patches) with HTTP and HTTPS only: no LDAP, RTMP, SSH, IDN, PSL or
# GSS-API, so none of their libraries is linked or shipped. OpenSSL, nghttp2
# and zlib as in Debian's build; the same CA bundle and path as Debian's.
# OMBRIX_CURL_SOURCE_DIR: the unpacked source (scripts/setup/curl-source.sh).
include(ExternalProject)

set(OMBRIX_CURL_SOURCE_DIR "" CACHE PATH "curl's Debian source package, unpacked")
if(NOT EXISTS "${OMBRIX_CURL_SOURCE_DIR}/CMakeLists.txt")
  message(FATAL_ERROR "the prebuilt module needs curl's source: -DOMBRIX_CURL_SOURCE_DIR=<dir> "
    "(bash scripts/setup/curl-source.sh <dir>)")
endif()

set(PREBUILT_CURL_PREFIX ${CMAKE_BINARY_DIR}/prebuilt-curl)
set(PREBUILT_CURL_LIBRARY ${PREBUILT_CURL_PREFIX}/lib/libcurl.a)
set(curl_toolchain)
if(CMAKE_TOOLCHAIN_FILE)
  set(curl_toolchain -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE})
endif()
ExternalProject_Add(ombrix_prebuilt_curl
  SOURCE_DIR ${OMBRIX_CURL_SOURCE_DIR}
  BINARY_DIR ${CMAKE_BINARY_DIR}/prebuilt-curl-build
  INSTALL_DIR ${PREBUILT_CURL_PREFIX}
  EXCLUDE_FROM_ALL ON
  CMAKE_ARGS ${curl_toolchain}
    -DCMAKE_INSTALL_PREFIX=<INSTALL_DIR> -DCMAKE_INSTALL_LIBDIR=lib -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF
    -DENABLE_MANUAL=OFF -DPICKY_COMPILER=OFF
    -DHTTP_ONLY=ON -DCURL_USE_OPENSSL=ON -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF
    -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_THREADED_RESOLVER=ON
    -DCURL_CA_BUNDLE=/etc/ssl/certs/ca-certificates.crt -DCURL_CA_PATH=/etc/ssl/certs
  BUILD_BYPRODUCTS ${PREBUILT_CURL_LIBRARY})
