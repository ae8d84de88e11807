// What both transports call themselves: "ombrixdb-client/<package version>".
#pragma once

#include "package_version.h"

namespace ombrix {

inline constexpr const char* kUserAgent = "ombrixdb-client/" OMBRIX_PACKAGE_VERSION;

}  // namespace ombrix
