// The native objects attached to JavaScript instances on this thread, each
// with the tag of its class (any address that identifies the class).
//
// napi_unwrap hands back whatever pointer any addon wrapped into an object;
// a pointer is trusted only when it is listed here with the expected tag.
// This refuses a foreign `this` as a type tag on the JavaScript object
// would, without the property that such a tag adds to every instance and
// reads on every call.
#pragma once

#include <cstddef>
#include <vector>

namespace ombrix {

class InstanceRegistry {
 public:
  // One per thread: a JavaScript environment and its finalizers run on one thread.
  static InstanceRegistry& current();

  void add(const void* native, const void* tag);
  void remove(const void* native);
  // nullptr when the pointer is not a live native object of this thread.
  const void* tag_of(const void* native) const;

 private:
  struct Slot {
    const void* key = nullptr;
    const void* tag = nullptr;
  };

  size_t home(const void* key) const;
  void grow();

  // Open addressing with linear probing, at most half full.
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace ombrix
