// Results of the bridge and the layers above it: a T or a ClientError.
#pragma once

#include "base/result.h"
#include "bridge/client_error.h"

namespace ombrix {

template <class T>
using Result = base::Result<T, ClientError>;

}  // namespace ombrix

// OMBRIX_NAPI(call, message): a failed Node-API call becomes a ClientError with its status.
#define OMBRIX_NAPI(call, message)                             \
  do {                                                         \
    napi_status ombrix_status_ = (call);                       \
    if (ombrix_status_ != napi_ok) {                           \
      return ::ombrix::ClientError(ombrix_status_, (message)); \
    }                                                          \
  } while (0)
