# Arrow IPC layer: flatbuffer schemas compiled by flatc, plain C++ on top.
file(GLOB ARROW_FBS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/arrow/format/*.fbs)
set(ARROW_FBS_HEADERS)
foreach(fbs ${ARROW_FBS})
  get_filename_component(name ${fbs} NAME_WE)
  list(APPEND ARROW_FBS_HEADERS ${GEN_DIR}/arrow/${name}_generated.h)
endforeach()
add_custom_command(OUTPUT ${ARROW_FBS_HEADERS}
  COMMAND flatbuffers::flatc --cpp --scoped-enums --no-warnings -o ${GEN_DIR}/arrow ${ARROW_FBS}
  DEPENDS ${ARROW_FBS} VERBATIM)

find_package(PkgConfig REQUIRED)
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)

file(GLOB ARROW_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/arrow/*.cc)
add_library(ombrix_arrow STATIC ${ARROW_SOURCES} ${ARROW_FBS_HEADERS})
target_include_directories(ombrix_arrow PUBLIC ${CMAKE_SOURCE_DIR}/src ${GEN_DIR})
get_target_property(FLATBUFFERS_INCLUDE flatbuffers::flatbuffers INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(ombrix_arrow PUBLIC ${FLATBUFFERS_INCLUDE})
target_link_libraries(ombrix_arrow PUBLIC ombrix_runtime PRIVATE PkgConfig::LZ4 PkgConfig::ZSTD)

# Prints what the decoder reads, or re-encodes it; used by the cross-checks against apache-arrow.
if(OMBRIX_DEV)
  add_executable(arrow_dump ${CMAKE_SOURCE_DIR}/test/tools/arrow_dump.cc)
  target_link_libraries(arrow_dump PRIVATE ombrix_arrow)
endif()

# libFuzzer target for the decoder; configure with clang and -DOMBRIX_FUZZ=ON (scripts/dev/fuzz-arrow.sh).
if(OMBRIX_FUZZ)
  add_executable(fuzz_arrow_decoder ${CMAKE_SOURCE_DIR}/test/fuzz/arrow_decoder_fuzz.cc)
  target_compile_options(fuzz_arrow_decoder PRIVATE -fsanitize=fuzzer)
  target_link_options(fuzz_arrow_decoder PRIVATE -fsanitize=fuzzer)
  target_link_libraries(fuzz_arrow_decoder PRIVATE ombrix_arrow)
  target_compile_options(ombrix_arrow PRIVATE -fsanitize=fuzzer-no-link)
endif()
