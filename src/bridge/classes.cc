/*
 * Turns descriptor tables into enums and classes on the exports object, and ties native objects to
 * their JavaScript instances. register_classes stores each constructor in the Addon under its
 * js_name, where new_bare_instance later finds it, so the Addon must exist before registration and
 * registration must come before native creation. unwrap_tagged goes the other way, checking the
 * class recorded for a pointer before handing it out. owning_function wraps a C++ callable as a
 * JavaScript function that owns it.
 */
#include "bridge/classes.h"

namespace ombrix {

namespace {

// Stands in for classes without a constructor record: new from JavaScript throws, while
// new_bare_instance gets through because it sets the flag.
napi_value no_constructor(napi_env env, napi_callback_info) {
  if (creating_from_native(env)) return nullptr;
  napi_throw_error(env, "GenericFailure", "Class contains no `constructor`, can not new it!");
  return nullptr;
}

void throw_registration_error(napi_env env, const std::string& message) {
  bool pending = false;
  napi_is_exception_pending(env, &pending);
  // An exception already pending is kept, so when registration goes on after a failure, the first
  // error is the one reported.
  if (!pending) napi_throw_error(env, nullptr, message.c_str());
}

}  // namespace

bool creating_from_native(napi_env env) {
  Addon* addon = Addon::of(env);
  return addon != nullptr && addon->constructing_from_native;
}

void register_enums(napi_env env, napi_value exports, const std::vector<const EnumDesc*>& enums) {
  for (const EnumDesc* desc : enums) {
    napi_value object = nullptr;
    if (napi_create_object(env, &object) != napi_ok) {
      throw_registration_error(env, std::string("Failed to create enum object for `") + desc->js_name + "`");
      continue;
    }
    bool ok = true;
    for (const auto& [name, value] : desc->members) {
      napi_value str = nullptr;
      ok = ok && napi_create_string_utf8(env, value, NAPI_AUTO_LENGTH, &str) == napi_ok &&
           napi_set_named_property(env, object, name, str) == napi_ok;
    }
    if (!ok || napi_set_named_property(env, exports, desc->js_name, object) != napi_ok) {
      throw_registration_error(env, std::string("Failed to register enum `") + desc->js_name + "`");
    }
  }
}

void register_classes(napi_env env, napi_value exports, const std::vector<const ClassDesc*>& classes) {
  Addon* addon = Addon::of(env);
  for (const ClassDesc* desc : classes) {
    napi_callback constructor = no_constructor;
    std::vector<napi_property_descriptor> statics;
    std::vector<napi_property_descriptor> members;
    bool constructor_seen = false;
    for (const PropertyRecord& p : desc->properties) {
      // Only the first constructor record becomes the class constructor. Other records are split
      // by the napi_static bit, as statics go to napi_define_class and members to the prototype.
      if (p.is_constructor && !constructor_seen) {
        constructor = p.method;
        constructor_seen = true;
        continue;
      }
      (p.attributes & napi_static ? statics : members)
          .push_back({p.name, nullptr, p.method, p.getter, p.setter, nullptr, p.attributes, nullptr});
    }
    // Instance members go on the prototype separately: methods defined by
    // napi_define_class carry a receiver check that throws V8's own "Illegal
    // invocation" for a foreign `this`, before unwrap can name the type.
    bool named = true;
    for (napi_property_descriptor& d : members) {
      // A named function, as the method of a class would be.
      if (d.method == nullptr) continue;
      named = named && napi_create_function(env, d.utf8name, NAPI_AUTO_LENGTH, d.method, nullptr, &d.value) == napi_ok;
      // The descriptor now carries the function in value; with method still set,
      // napi_define_properties would make another one from it.
      d.method = nullptr;
    }
    napi_value cls = nullptr;
    napi_value prototype = nullptr;
    if (!named ||
        napi_define_class(env, desc->js_name, NAPI_AUTO_LENGTH, constructor, nullptr, statics.size(), statics.data(),
                          &cls) != napi_ok ||
        napi_get_named_property(env, cls, "prototype", &prototype) != napi_ok ||
        napi_define_properties(env, prototype, members.size(), members.data()) != napi_ok) {
      throw_registration_error(env, std::string("Failed to register class `") + desc->js_name + "`");
      continue;
    }
    napi_ref ref = nullptr;
    // The count of 1 makes the reference strong, so the class stays alive until Addon::tear_down
    // deletes the reference.
    if (addon == nullptr || napi_create_reference(env, cls, 1, &ref) != napi_ok) {
      throw_registration_error(env, std::string("Failed to keep a reference to class `") + desc->js_name + "`");
    } else {
      addon->class_constructors[desc->js_name] = ref;
    }
    if (napi_set_named_property(env, exports, desc->js_name, cls) != napi_ok) {
      throw_registration_error(env, std::string("Failed to export class `") + desc->js_name + "`");
    }
  }
}

namespace detail {

Result<CallArgs> fetch_args(napi_env env, napi_callback_info info, size_t count) {
  CallArgs args;
  // argc goes in as the room in argv and comes back as the number of arguments passed. With count
  // 3 and one argument, the loop fills argv[1] and argv[2]; with five, it does not run and the
  // last two are left out.
  size_t argc = count;
  OMBRIX_NAPI(napi_get_cb_info(env, info, &argc, args.argv, &args.self, &args.data), "Failed to get callback info");
  for (size_t i = argc; i < count; ++i) {
    OMBRIX_NAPI(napi_get_undefined(env, &args.argv[i]), "Failed to get callback info");
  }
  return args;
}

}  // namespace detail

Result<void*> unwrap_tagged(napi_env env, napi_value self, const ClassDesc& desc) {
  void* raw = nullptr;
  // Refuses primitives without coercing them; a pointer wrapped by another
  // addon or class is not listed with this class.
  napi_status status = self == nullptr ? napi_invalid_arg : napi_unwrap(env, self, &raw);
  // unwrap casts the pointer to the caller's type, so a successful napi_unwrap is not enough: the
  // recorded class must be this very descriptor, compared by address. On a mismatch status is
  // still napi_ok, hence the switch to napi_invalid_arg below.
  if (status == napi_ok) {
    Addon* addon = Addon::of(env);
    if (addon != nullptr && addon->class_of(raw) == &desc) return raw;
  }
  return ClientError(
      status == napi_ok ? napi_invalid_arg : status,
      std::string("Failed to unwrap exclusive reference of `") + desc.native_name + "` type from napi value");
}

Result<napi_value> new_bare_instance(napi_env env, const ClassDesc& desc) {
  Addon* addon = Addon::of(env);
  // With no Addon the iterator is a placeholder; the test below stops at the null check and does
  // not compare it.
  auto it = addon ? addon->class_constructors.find(desc.js_name) : decltype(addon->class_constructors)::iterator{};
  if (addon == nullptr || it == addon->class_constructors.end()) {
    return ClientError(Status::GenericFailure, std::string("Class `") + desc.js_name + "` is not registered");
  }
  napi_value cls = nullptr;
  OMBRIX_NAPI(napi_get_reference_value(env, it->second, &cls), "Failed to get the class constructor");
  napi_value instance = nullptr;
  addon->constructing_from_native = true;
  napi_status status = napi_new_instance(env, cls, 0, nullptr, &instance);
  // Cleared before status is checked, so a failed creation cannot leave later constructor calls
  // returning early.
  addon->constructing_from_native = false;
  if (status != napi_ok)
    return ClientError(status, std::string("Failed to create an instance of `") + desc.js_name + "`");
  return instance;
}

namespace {

napi_value call_body(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    void* data = nullptr;
    size_t argc = 0;
    // Only the data pointer is wanted here; the body gets the same info and can fetch arguments
    // itself.
    OMBRIX_NAPI(napi_get_cb_info(env, info, &argc, nullptr, nullptr, &data), "Failed to get callback info");
    return (*static_cast<FunctionBody*>(data))(env, info);
  });
}

void free_body(napi_env, void* data, void*) { delete static_cast<FunctionBody*>(data); }

}  // namespace

Result<napi_value> owning_function(napi_env env, const char* name, FunctionBody body, const char* failure) {
  // held belongs to this function until napi_add_finalizer succeeds, so both failure paths delete
  // it; afterwards free_body does.
  auto* held = new FunctionBody(std::move(body));
  napi_value fn = nullptr;
  if (napi_status s = napi_create_function(env, name, NAPI_AUTO_LENGTH, call_body, held, &fn); s != napi_ok) {
    delete held;
    return ClientError(s, failure);
  }
  if (napi_status s = napi_add_finalizer(env, fn, held, free_body, nullptr, nullptr); s != napi_ok) {
    delete held;
    return ClientError(s, failure);
  }
  return fn;
}

}  // namespace ombrix
