// Module entry: exports the enums and classes, starts the worker pool.
#include <dlfcn.h>
#include <node_api.h>

#include <cstdlib>

#include "bridge/classes.h"
#include "client/client.h"
#include "enums.h"
#include "point/point.h"
#include "point/point_values.h"
#include "runtime/worker_pool.h"

namespace ombrix {
namespace {

const napi_type_tag kValueTag = {0x6f6d6272697876ULL, 0x56616c7565000001ULL};
const ClassDesc kValueClass{"Value", "Value", &kValueTag, {}};

void stop_pool_hook(void*) { runtime::stop_pool(); }

// Node unloads an addon when the last environment that loaded it ends (a
// worker thread loading it alone), but gRPC's threads and ours outlive any
// environment: unloaded code under them crashes the process. Keep it mapped.
void pin_module() {
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(&pin_module), &info) != 0 && info.dli_fname != nullptr) {
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

}  // namespace
}  // namespace ombrix

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env, napi_value exports) {
  using namespace ombrix;
  // Node exports its own c-ares; gRPC's native resolver keeps name lookups
  // in one consistent library and fails fast on names that do not resolve.
  setenv("GRPC_DNS_RESOLVER", "native", 0);
  pin_module();
  register_enums(env, exports,
                 {&kPointFieldTypeEnum, &kQueryTypeEnum, &kTimeUnitV2Enum, &kTimeUnitV3Enum, &kSerializerEnum});
  register_classes(env, exports, {&client_class(), &point_class(), &point_values_class(), &kValueClass});
  runtime::start_pool();
  napi_add_env_cleanup_hook(env, stop_pool_hook, nullptr);
  return exports;
}
