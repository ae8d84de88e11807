// The error of a step whose failure is all in its text: a conversion that
// cannot be made, a message that cannot be read, a call that did not start.
#pragma once

#include <string>

namespace ombrix::base {

struct Failure {
  std::string message;
};

}  // namespace ombrix::base
