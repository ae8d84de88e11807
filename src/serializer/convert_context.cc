#include "serializer/convert_context.h"

#include <string>

#include "serializer/convert/column.h"

namespace ombrix {

namespace {

// Beyond this many properties rows are built property by property: a
// function with thousands of parameters compiles slowly and may hit limits.
constexpr size_t kMaxFactoryProperties = 1000;
// Distinct shapes remembered per stream (the row shape plus struct shapes).
constexpr size_t kMaxEntries = 32;

// Builds, from the property names, a function that returns a plain object
// with those own properties. Each name enters the source only as the string
// literal that JSON.stringify makes of it, so no name can become code; a
// literal object with constant keys is what V8 creates fastest (twice the
// rows per second of computed keys). "__proto__" alone is a computed key, so
// that it gives an own property, not a prototype.
constexpr char kFactoryBuilderSource[] = R"((function (keys) {
  'use strict';
  const params = [], props = [];
  for (let i = 0; i < keys.length; i++) {
    const key = JSON.stringify(keys[i]);
    params.push('v' + i);
    props.push((keys[i] === '__proto__' ? '[' + key + ']' : key) + ': v' + i);
  }
  return (function () {}).constructor(...params, '"use strict"; return { ' + props.join(', ') + ' };');
}))";

// Leaves no exception pending after a failed call: the caller reports its
// own error or falls back.
void clear_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored = nullptr;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

}  // namespace

ConvertContext::~ConvertContext() {
  for (auto& entry : entries_) release(entry->maker);
  if (factory_builder_ != nullptr) napi_delete_reference(env_, factory_builder_);
}

void ConvertContext::release(RowMaker& maker) {
  if (maker.factory != nullptr) napi_delete_reference(env_, maker.factory);
  if (maker.keys != nullptr) napi_delete_reference(env_, maker.keys);
  maker = RowMaker();
}

Result<const RowMaker*> ConvertContext::row_maker(const std::shared_ptr<const convert::RowShape>& shape) {
  for (auto& entry : entries_) {
    if (entry->shape == shape) return &entry->maker;
  }
  for (auto& entry : entries_) {
    if (entry->shape->names == shape->names) {
      entry->shape = shape;  // later lookups of this batch match by pointer
      return &entry->maker;
    }
  }
  OMBRIX_TRY(RowMaker maker, build_maker(*shape));
  if (entries_.size() == kMaxEntries) {
    release(entries_.front()->maker);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(std::make_unique<Entry>(Entry{shape, maker}));
  return &entries_.back()->maker;
}

Result<napi_value> ConvertContext::factory_builder() {
  napi_value builder = nullptr;
  if (factory_builder_ != nullptr) {
    OMBRIX_NAPI(napi_get_reference_value(env_, factory_builder_, &builder), "Failed to get napi reference value");
    return builder;
  }
  napi_value source = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env_, kFactoryBuilderSource, NAPI_AUTO_LENGTH, &source),
              "Failed to convert native text into napi string");
  OMBRIX_NAPI(napi_run_script(env_, source, &builder), "Failed to compile the row factory builder");
  OMBRIX_NAPI(napi_create_reference(env_, builder, 1, &factory_builder_), "Failed to create napi reference");
  return builder;
}

Result<RowMaker> ConvertContext::build_maker(const convert::RowShape& shape) {
  napi_value keys = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env_, shape.names.size(), &keys), "Failed to create napi Array");
  for (uint32_t i = 0; i < shape.names.size(); ++i) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_create_string_utf8(env_, shape.names[i].data(), shape.names[i].size(), &key),
                "Failed to convert native text into napi string");
    OMBRIX_NAPI(napi_set_element(env_, keys, i, key), "Failed to set element with index `" + std::to_string(i) + "`");
  }

  RowMaker maker;
  if (!factories_unavailable_ && shape.names.size() <= kMaxFactoryProperties) {
    // Code generation may be disallowed (--disallow-code-generation-from-strings):
    // then every shape is built key by key.
    auto builder = factory_builder();
    napi_value undefined = nullptr, factory = nullptr;
    if (builder.ok() && napi_get_undefined(env_, &undefined) == napi_ok &&
        napi_call_function(env_, undefined, builder.value(), 1, &keys, &factory) == napi_ok &&
        napi_create_reference(env_, factory, 1, &maker.factory) == napi_ok) {
      return maker;
    }
    clear_exception(env_);
    factories_unavailable_ = true;
  }

  OMBRIX_NAPI(napi_create_reference(env_, keys, 1, &maker.keys), "Failed to create napi reference");
  return maker;
}

}  // namespace ombrix
