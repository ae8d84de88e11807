// Errors of the Arrow layer, which knows nothing of Node-API: a message.
#pragma once

#include <string>
#include <utility>

#include "base/failure.h"
#include "base/result.h"

namespace ombrix::arrow {

using Error = base::Failure;

template <class T>
using Result = base::Result<T, Error>;

inline Error make_error(std::string message) { return Error{std::move(message)}; }

}  // namespace ombrix::arrow
