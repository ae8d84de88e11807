// The native objects that one environment attached to its JavaScript
// instances, each with the class it was made for.
//
// napi_unwrap hands back whatever pointer any addon wrapped into an object;
// a pointer is trusted only when it is listed here with the expected class.
// This refuses a foreign `this` without dereferencing it, and costs less
// than a type tag, which adds a property to every instance and reads it on
// every call. Plain C++: the class is only compared, never read.
#pragma once

#include <cstddef>
#include <vector>

namespace ombrix {

struct ClassDesc;

class WrappedObjects {
 public:
  void add(const void* native, const ClassDesc* cls);
  void remove(const void* native);
  // nullptr when the pointer is not a live native object of this environment.
  const ClassDesc* class_of(const void* native) const;
  bool empty() const { return count_ == 0; }

 private:
  struct Slot {
    const void* native = nullptr;
    const ClassDesc* cls = nullptr;
  };

  size_t home(const void* native) const;
  void grow();

  // Open addressing with linear probing, at most half full.
  std::vector<Slot> slots_;
  size_t count_ = 0;
};

}  // namespace ombrix
