// gRPC writes the time each error was made into the text of a failed call's
// status with absl::FormatTime(Time), which reads TZ from the environment on
// a gRPC thread. A JavaScript thread that adds a variable to process.env at
// that moment lets glibc's setenv free the array being read, and the process
// crashes. This definition writes those times in UTC and reads nothing: the
// source build exports it (exports.map) so that Debian's libgrpc binds to it
// first; the prebuilt module links gRPC's archive to it.
#include <absl/time/time.h>

#include <string>

namespace absl {
ABSL_NAMESPACE_BEGIN

__attribute__((visibility("default"))) std::string FormatTime(Time t) {
  return FormatTime(RFC3339_full, t, UTCTimeZone());
}

ABSL_NAMESPACE_END
}  // namespace absl
