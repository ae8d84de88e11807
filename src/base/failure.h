// The error of a step whose failure is all in its text: a conversion that
// cannot be made, a message that cannot be read, a call that did not start.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace ombrix::base {

struct Failure {
  std::string message;
  // The status code of the protocol that failed, when it gave one (gRPC's).
  std::optional<int> code = std::nullopt;
};

// How a stream of messages or items ended: normally, or with what failed.
using StreamEnd = Result<void, Failure>;

}  // namespace ombrix::base
