# libicudata for the prebuilt module with only the data IDNA needs (UTS #46's
# mapping), about 60 KB in place of Debian's 30 MB: the module's libicuuc
# finds it beside the module through the run path.
find_library(PREBUILT_ICUDATA NAMES icudata REQUIRED NO_CACHE)
get_filename_component(icudata_file ${PREBUILT_ICUDATA} REALPATH)
string(REGEX MATCH "^[0-9]+" icu_major "${ICU_VERSION}")
set(icudata_c ${CMAKE_BINARY_DIR}/prebuilt-icu/icudata.c)
add_custom_command(OUTPUT ${icudata_c}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/prebuilt-icu
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/icu-data.sh ${icudata_file} ${icudata_c} uts46.nrm
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/icu-data.sh ${icudata_file} VERBATIM)
add_library(ombrix_prebuilt_icudata SHARED EXCLUDE_FROM_ALL ${icudata_c})
target_include_directories(ombrix_prebuilt_icudata PRIVATE ${ICU_INCLUDE_DIRS})
set_target_properties(ombrix_prebuilt_icudata PROPERTIES OUTPUT_NAME icudata SOVERSION ${icu_major}
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/prebuilt)
target_link_options(ombrix_prebuilt_icudata PRIVATE -s)
