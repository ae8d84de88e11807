// Everything the module keeps per JavaScript environment: the main thread
// and every worker that loads the module get one each, reached with
// napi_get_instance_data. The module entry makes it; the environment's
// cleanup hook releases its references, its settler and its hold on the
// worker pool.
#pragma once

#include <node_api.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "bridge/settler.h"
#include "bridge/wrapped_objects.h"

namespace ombrix {

class Addon {
 public:
  // Made once per environment, by the module entry; nullptr on failure.
  static Addon* create(napi_env env);
  // nullptr before create.
  static Addon* of(napi_env env);

  // Constructors of the registered classes, by JavaScript name.
  std::unordered_map<std::string, napi_ref> class_constructors;
  // Functions from lib/ handed over by initialize(), by name.
  std::unordered_map<std::string, napi_ref> helpers;
  // True inside a native factory's napi_new_instance: constructors return at once.
  bool constructing_from_native = false;
  // Settles this environment's promises; shared with those still pending.
  std::shared_ptr<Settler> settler;

  // Native objects attached to this environment's instances, with their class.
  void add_wrapped(const void* native, const ClassDesc* cls) { wrapped_.add(native, cls); }
  const ClassDesc* class_of(const void* native) const { return wrapped_.class_of(native); }
  // From an instance's finalizer; may run after the environment's cleanup,
  // so the last one after it frees the Addon.
  void forget_wrapped(const void* native);

 private:
  Addon() = default;
  ~Addon() = default;
  static void tear_down(void* addon);

  napi_env env_ = nullptr;
  WrappedObjects wrapped_;
  bool torn_down_ = false;
};

}  // namespace ombrix
