# Cross build for linux-arm64 with Debian's cross compiler
# (crossbuild-essential-arm64) against the :arm64 development packages of
# multiarch: libraries and CMake packages from /usr/lib/aarch64-linux-gnu,
# programs (protoc, grpc_cpp_plugin, flatc) from the build machine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(PKG_CONFIG_EXECUTABLE aarch64-linux-gnu-pkg-config CACHE FILEPATH "pkg-config for arm64")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
