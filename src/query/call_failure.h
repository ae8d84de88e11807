// A failed query as JavaScript sees it: the text, and the gRPC status of a
// call that the server (or gRPC) ended as `grpcCode` and `grpcStatus`.
#pragma once

#include <string>

#include "base/failure.h"
#include "bridge/client_error.h"
#include "flight/do_get.h"

namespace ombrix {

inline ClientError call_failure(const std::string& step, const base::Failure& failure) {
  ClientError error(Status::GenericFailure, step + failure.message);
  if (!failure.code) return error;
  return std::move(error)
      .with_property("grpcCode", int64_t{*failure.code})
      .with_property("grpcStatus", std::string(flight::status_code_name(*failure.code)));
}

}  // namespace ombrix
