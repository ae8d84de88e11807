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

namespace ombrix {
namespace {

const ClassDesc kValueClass{"Value", "Value", {}};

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
  napi_value initialize = nullptr;
  if (napi_create_function(env, "initialize", NAPI_AUTO_LENGTH, initialize_helpers, nullptr, &initialize) != napi_ok ||
      napi_set_named_property(env, exports, "initialize", initialize) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to register `initialize`");
  }
  return exports;
}
