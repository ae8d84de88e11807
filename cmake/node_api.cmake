# Node-API headers: cmake-js hands them over in CMAKE_JS_INC; a plain CMake run
# asks the node-api-headers package, then falls back to node's own headers.
if(CMAKE_JS_INC)
  set(NODE_API_INCLUDE_DIRS ${CMAKE_JS_INC})
else()
  execute_process(COMMAND node -p "require('node-api-headers').include_dir"
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE NODE_API_INCLUDE_DIRS OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE node_api_result ERROR_QUIET)
  if(NOT node_api_result EQUAL 0 OR NOT EXISTS "${NODE_API_INCLUDE_DIRS}/node_api.h")
    find_program(NODE_EXECUTABLE node REQUIRED)
    get_filename_component(node_real ${NODE_EXECUTABLE} REALPATH)
    get_filename_component(node_bin ${node_real} DIRECTORY)
    set(NODE_API_INCLUDE_DIRS ${node_bin}/../include/node)
  endif()
endif()

# What every file that uses Node-API compiles with: the module's and those of
# the promise bridge's test module must agree.
add_library(ombrix_node_api INTERFACE)
target_include_directories(ombrix_node_api INTERFACE ${NODE_API_INCLUDE_DIRS})
target_compile_definitions(ombrix_node_api INTERFACE NAPI_VERSION=8 BUILDING_NODE_EXTENSION)
