# The prebuilt module shipped in the platform packages: the same objects as
# the ombrix target, linked against static archives so that the module needs
# nothing on the user's machine beyond glibc and the C++ runtime node uses.
# The same recipe serves linux-x64 and, with the cross toolchain
# (cmake/toolchain/aarch64-linux-gnu.cmake), linux-arm64.
#
# libcurl is built from Debian's source with HTTP and HTTPS only
# (prebuilt/curl.cmake), so that none of the libraries behind its other
# protocols comes along. Debian builds its other archives as
# position-independent executable code. Most of it links into a shared object
# all the same, except for:
# - local-exec thread-locals (abseil, protobuf, re2) and ICU's direct read of
#   glibc's timezone: those libraries stay shared. They are shipped beside the
#   module and found through its run path (node exports none of their
#   symbols); ICU with a data library of its own (prebuilt/icu_data.cmake);
# - direct reads of glibc's stderr and __libc_single_threaded (nghttp2,
#   zstd): objcopy points them at our copies (libc_data.c); and libgpr's
#   count of processors, renamed so that gRPC calls ours. nghttp2 must be
#   linked in: node exports its own nghttp2, which would otherwise win.
# Configured with -DOMBRIX_PREBUILT=ON, built on demand by scripts/npm/prebuild.js
# (cmake --build build --target ombrix_prebuilt).

option(OMBRIX_PREBUILT "Add the ombrix_prebuilt target (needs the static Debian libraries)" OFF)
if(NOT OMBRIX_PREBUILT)
  return()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/prebuilt/curl.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/prebuilt/icu_data.cmake)

set(PREBUILT_SHARED_REGEX "^(absl_.*|protobuf.*|re2|icuuc|icudata|atomic|dl|m|rt|pthread)$")
set(PREBUILT_ARCHIVE_DIR ${CMAKE_BINARY_DIR}/prebuilt-archives)
file(MAKE_DIRECTORY ${PREBUILT_ARCHIVE_DIR})

# The archive for lib<name>, or -l<name> for the libraries that stay shared.
function(ombrix_prebuilt_library name out)
  if(name MATCHES "${PREBUILT_SHARED_REGEX}")
    set(${out} -l${name} PARENT_SCOPE)
    return()
  endif()
  find_library(archive NAMES lib${name}.a NO_CACHE)
  if(NOT archive)
    message(FATAL_ERROR "the prebuilt module needs lib${name}.a (the static library of a Debian -dev package)")
  endif()
  set(copy ${PREBUILT_ARCHIVE_DIR}/lib${name}.a)
  set(renames)
  if(name STREQUAL "gpr")
    # gRPC's callers then bind to the module's own count of usable CPUs
    # (src/client/grpc_cpu_count.cc) instead of the machine's.
    set(renames --redefine-sym gpr_cpu_num_cores=gpr_machine_cpu_num_cores)
  endif()
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_OBJCOPY} --redefine-sym stderr=ombrix_prebuilt_stderr
      --redefine-sym __libc_single_threaded=ombrix_prebuilt_libc_single_threaded ${renames} ${archive} ${copy}
    DEPENDS ${archive} VERBATIM)
  set(${out} ${copy} PARENT_SCOPE)
endfunction()

# What the module and our libcurl (OpenSSL, nghttp2, zlib) link, as
# pkg-config --static lists it.
find_package(PkgConfig REQUIRED)
execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --static --libs-only-l
    grpc++ protobuf-lite icu-uc liblz4 libzstd zlib openssl libnghttp2
  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
separate_arguments(flags UNIX_COMMAND "${flags}")
set(PREBUILT_LIBS)
foreach(flag ${flags})
  string(REGEX REPLACE "^-l" "" name ${flag})
  ombrix_prebuilt_library(${name} lib)
  list(APPEND PREBUILT_LIBS ${lib})
endforeach()
list(REMOVE_DUPLICATES PREBUILT_LIBS)
set(PREBUILT_ARCHIVES ${PREBUILT_LIBS})
list(FILTER PREBUILT_ARCHIVES INCLUDE REGEX "\\.a$")
add_custom_target(ombrix_prebuilt_archives DEPENDS ${PREBUILT_ARCHIVES})

add_library(ombrix_prebuilt MODULE EXCLUDE_FROM_ALL
  $<TARGET_OBJECTS:ombrix_addon> ${CMAKE_SOURCE_DIR}/cmake/prebuilt/libc_data.c)
set_target_properties(ombrix_prebuilt PROPERTIES PREFIX "" SUFFIX ".node" OUTPUT_NAME ombrix
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/prebuilt
  # DT_RPATH rather than DT_RUNPATH: it also finds the shipped libraries'
  # own dependencies on each other.
  BUILD_RPATH "$ORIGIN" SKIP_BUILD_RPATH OFF)
add_dependencies(ombrix_prebuilt ombrix_prebuilt_archives ombrix_prebuilt_curl ombrix_prebuilt_icudata
  ${OMBRIX_STATIC_LIBRARIES})
# Our archives by path, so that their usage requirements (the shared
# libraries) do not come along.
set(OMBRIX_ARCHIVES)
foreach(library ${OMBRIX_STATIC_LIBRARIES})
  list(APPEND OMBRIX_ARCHIVES $<TARGET_FILE:${library}>)
endforeach()
target_link_libraries(ombrix_prebuilt PRIVATE
  -Wl,--start-group
  ${OMBRIX_ARCHIVES}
  ${PREBUILT_CURL_LIBRARY} ${PREBUILT_LIBS}
  -Wl,--end-group)
target_link_options(ombrix_prebuilt PRIVATE
  -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/prebuilt/exports.map -Wl,--exclude-libs,ALL
  -Wl,--as-needed -Wl,--disable-new-dtags -Wl,-z,nodelete -Wl,-z,now -s)
