#include "point/point.h"

namespace ombrix {
namespace {

const napi_type_tag kTag = {0x6f6d627269780000ULL, 0x119092073ULL};

napi_value construct(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args(env, info, 1));
    return args.self;
  });
}

}  // namespace

const ClassDesc& point_class() {
  static const ClassDesc desc{"Point", "Point", &kTag, {{.name = "constructor", .method = construct, .is_constructor = true}}};
  return desc;
}

}  // namespace ombrix
