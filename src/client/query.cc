#include "client/query.h"

#include "bridge/classes.h"

namespace ombrix {

napi_value client_query(napi_env env, napi_callback_info) {
  return guard(
      env, []() -> Result<napi_value> { return ClientError(Status::GenericFailure, "query is not available yet"); });
}

}  // namespace ombrix
