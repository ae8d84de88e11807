// JavaScript-thread state of one result stream that chunk conversion may
// cache between chunks (row factories, property keys). Created and destroyed
// on the JavaScript thread only.
#pragma once

#include <node_api.h>

#include <memory>
#include <vector>

#include "bridge/result.h"

namespace ombrix {

namespace convert {
struct RowShape;
}

// Makes objects of one shape: a JavaScript function called with the values
// in shape order, or, where no such function can be made, an array of the
// keys to define one by one.
struct RowMaker {
  napi_ref factory = nullptr;
  napi_ref keys = nullptr;
};

class ConvertContext {
 public:
  explicit ConvertContext(napi_env env) : env_(env) {}
  ConvertContext(const ConvertContext&) = delete;
  ConvertContext& operator=(const ConvertContext&) = delete;
  ~ConvertContext();

  napi_env env() const { return env_; }

  // The maker for objects with these property names, built on first use and
  // reused for every later batch with the same names. The pointer is valid
  // until the next call.
  Result<const RowMaker*> row_maker(const std::shared_ptr<const convert::RowShape>& shape);

 private:
  struct Entry {
    std::shared_ptr<const convert::RowShape> shape;
    RowMaker maker;
  };

  Result<RowMaker> build_maker(const convert::RowShape& shape);
  void release(RowMaker& maker);

  napi_env env_;
  std::vector<std::unique_ptr<Entry>> entries_;
  bool factories_unavailable_ = false;
};

}  // namespace ombrix
