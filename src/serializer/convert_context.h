// JavaScript-thread state of one result stream that chunk conversion may
// cache between chunks (row factories, property keys). Created and destroyed
// on the JavaScript thread only.
#pragma once

#include <node_api.h>

namespace ombrix {

class ConvertContext {
 public:
  explicit ConvertContext(napi_env env) : env_(env) {}
  ConvertContext(const ConvertContext&) = delete;
  ConvertContext& operator=(const ConvertContext&) = delete;
  ~ConvertContext();

  napi_env env() const { return env_; }

 private:
  napi_env env_;
};

}  // namespace ombrix
