// Module entry: exports the enums and classes, starts the worker pool.
#include <node_api.h>

#include <cstdlib>

#include "bridge/classes.h"
#include "bridge/helpers.h"
#include "client_class.h"
#include "enums.h"
#include "point/point.h"
#include "point/point_values.h"
#include "runtime/worker_pool.h"

namespace ombrix {
namespace {

const napi_type_tag kValueTag = {0x6f6d6272697876ULL, 0x56616c7565000001ULL};
const ClassDesc kValueClass{"Value", "Value", &kValueTag, {}};

void stop_pool_hook(void*) { runtime::stop_pool(); }

}  // namespace
}  // namespace ombrix

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                    napi_value exports) {
  using namespace ombrix;
  // Node exports its own c-ares; gRPC's native resolver keeps name lookups
  // in one consistent library and fails fast on names that do not resolve.
  setenv("GRPC_DNS_RESOLVER", "native", 0);
  register_enums(env, exports,
                 {&kPointFieldTypeEnum, &kQueryTypeEnum, &kTimeUnitV2Enum, &kTimeUnitV3Enum, &kSerializerEnum});
  register_classes(env, exports, {&client_class(), &point_class(), &point_values_class(), &kValueClass});
  napi_value initialize = nullptr;
  if (napi_create_function(env, "initialize", NAPI_AUTO_LENGTH, initialize_helpers, nullptr, &initialize) != napi_ok ||
      napi_set_named_property(env, exports, "initialize", initialize) != napi_ok) {
    napi_throw_error(env, nullptr, "Failed to register `initialize`");
  }
  runtime::start_pool();
  napi_add_env_cleanup_hook(env, stop_pool_hook, nullptr);
  return exports;
}
