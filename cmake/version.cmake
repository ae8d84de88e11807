# The package's version for the code (the User-Agent of both transports),
# read from package.json so that the two never differ.
file(READ ${CMAKE_SOURCE_DIR}/package.json OMBRIX_PACKAGE_JSON)
string(JSON OMBRIX_PACKAGE_VERSION GET "${OMBRIX_PACKAGE_JSON}" version)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/package.json)
file(CONFIGURE OUTPUT ${GEN_DIR}/package_version.h
  CONTENT "#pragma once\n#define OMBRIX_PACKAGE_VERSION \"@OMBRIX_PACKAGE_VERSION@\"\n" @ONLY)
