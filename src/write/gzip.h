// gzip compression of a write body.
#pragma once

#include <string>

#include "bridge/result.h"

namespace ombrix {

Result<std::string> gzip(const std::string& data);

}  // namespace ombrix
