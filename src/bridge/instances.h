// The native objects attached to JavaScript instances on this thread, each
// with the type tag of its class.
//
// napi_unwrap hands back whatever pointer any addon wrapped into an object;
// a pointer is trusted only when it is listed here with the expected tag.
// This refuses a foreign `this` as a type tag on the JavaScript object
// would, without the property that such a tag adds to every instance and
// reads on every call.
#pragma once

#include <node_api.h>

#include <cstddef>
#include <vector>

namespace ombrix {

class InstanceRegistry {
 public:
  // One per thread: a JavaScript environment and its finalizers run on one thread.
  static InstanceRegistry& current();

  void add(const void* native, const napi_type_tag* tag);
  void remove(const void* native);
  // nullptr when the pointer is not a live native object of this thread.
  const napi_type_tag* tag_of(const void* native) const;

 private:
  struct Slot {
    const void* key = nullptr;
    const napi_type_tag* tag = nullptr;
  };

  size_t home(const void* key) const;
  void grow();

  // Open addressing with linear probing, at most half full.
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace ombrix
