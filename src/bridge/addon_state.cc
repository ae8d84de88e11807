/*
 * Creates, finds and frees one environment's Addon. create stores it as instance data and
 * registers tear_down. tear_down deletes it when no wrapped objects remain; otherwise the last
 * forget_wrapped call does.
 */
#include "bridge/addon_state.h"

#include "runtime/worker_pool.h"

namespace ombrix {

Addon* Addon::create(napi_env env) {
  auto* addon = new Addon();
  addon->env_ = env;
  addon->settler = Settler::create(env);
  if (addon->settler == nullptr) {
    delete addon;
    return nullptr;
  }
  // No finalizer: instances still alive at the cleanup are finalized after
  // it, and need the table of wrapped objects until the last of them goes.
  if (napi_set_instance_data(env, addon, nullptr, nullptr) != napi_ok ||
      napi_add_env_cleanup_hook(env, tear_down, addon) != napi_ok) {
    // Clears the pointer first, so that of cannot return the deleted Addon.
    napi_set_instance_data(env, nullptr, nullptr, nullptr);
    delete addon;
    return nullptr;
  }
  // Started only once the hook is in place, so that tear_down's stop_pool matches this start.
  runtime::start_pool();
  return addon;
}

Addon* Addon::of(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) != napi_ok) return nullptr;
  return static_cast<Addon*>(data);
}

void Addon::forget_wrapped(const void* native) {
  wrapped_.remove(native);
  if (torn_down_ && wrapped_.empty()) delete this;
}

void Addon::tear_down(void* data) {
  auto* addon = static_cast<Addon*>(data);
  for (auto& [name, ref] : addon->class_constructors) napi_delete_reference(addon->env_, ref);
  for (auto& [name, ref] : addon->helpers) napi_delete_reference(addon->env_, ref);
  addon->class_constructors.clear();
  addon->helpers.clear();
  addon->settler->tear_down(addon->env_);
  addon->settler.reset();
  runtime::stop_pool();
  // From here of returns nullptr, even if the Addon outlives this call for its wrapped objects.
  napi_set_instance_data(addon->env_, nullptr, nullptr, nullptr);
  addon->torn_down_ = true;
  if (addon->wrapped_.empty()) delete addon;
}

}  // namespace ombrix
