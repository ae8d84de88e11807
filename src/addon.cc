// Module entry: makes the environment's state, exports the enums and classes
// (Point and PointValues are lib/point.js's, over the natives of point/).
#include <node_api.h>

#include <cstdlib>

#include "bridge/addon_state.h"
#include "bridge/classes.h"
#include "bridge/helpers.h"
#include "client_handle.h"
#include "enums.h"
#include "point/point_natives.h"
#include "query/result_stream.h"

namespace ombrix {
namespace {

const ClassDesc kValueClass{"Value", "Value", {}};

// initialize(helpers): keeps lib/'s helpers and gives lib/ the tables that
// native code defines for it.
napi_value initialize(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args<1>(env, info));
    OMBRIX_RETURN_NOT_OK(keep_helpers(env, args[0]));
    napi_value handed = nullptr;
    OMBRIX_NAPI(napi_create_object(env, &handed), "Failed to create napi Object");
    OMBRIX_TRY(napi_value kinds, column_kinds_to_js(env));
    OMBRIX_NAPI(napi_set_named_property(env, handed, "columnKinds", kinds), "Failed to set property `columnKinds`");
    return handed;
  });
}

}  // namespace
}  // namespace ombrix

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace ombrix;
  // Node exports its own c-ares; gRPC's native resolver keeps name lookups
  // in one consistent library and fails fast on names that do not resolve.
  setenv("GRPC_DNS_RESOLVER", "native", 0);
  if (Addon::create(env) == nullptr) {
    napi_throw_error(env, nullptr, "Failed to set up the module's environment state");
    return nullptr;
  }
  register_enums(env, exports,
                 {&kPointFieldTypeEnum, &kQueryTypeEnum, &kTimeUnitV2Enum, &kTimeUnitV3Enum, &kSerializerEnum});
  register_classes(env, exports, {&client_handle_class(), &kValueClass});
  register_point_natives(env, exports);
  napi_value initialize_fn = nullptr;
  if (napi_create_function(env, "initialize", NAPI_AUTO_LENGTH, initialize, nullptr, &initialize_fn) != napi_ok ||
      napi_set_named_property(env, exports, "initialize", initialize_fn) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to register `initialize`");
  }
  return exports;
}
