// JavaScript-thread state of one result stream that batch conversion keeps
// between batches: the property names of each row shape, made once, so that
// every batch of a shape hands JavaScript the same keys array (which the row
// builder in lib/ recognises). Created and destroyed on the JavaScript thread.
#pragma once

#include <node_api.h>

#include <memory>
#include <vector>

#include "bridge/result.h"

namespace ombrix {

namespace convert {
struct RowShape;
}

class ConvertContext {
 public:
  explicit ConvertContext(napi_env env) : env_(env) {}
  ConvertContext(const ConvertContext&) = delete;
  ConvertContext& operator=(const ConvertContext&) = delete;
  ~ConvertContext();

  // An array of the shape's names as strings, made on first use and reused
  // for every later batch with the same names.
  Result<napi_value> keys(const std::shared_ptr<const convert::RowShape>& shape);

 private:
  struct Entry {
    std::shared_ptr<const convert::RowShape> shape;
    napi_ref keys = nullptr;
  };

  Result<napi_value> make_keys(const convert::RowShape& shape);

  napi_env env_;
  std::vector<Entry> entries_;
};

}  // namespace ombrix
