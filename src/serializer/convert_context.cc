#include "serializer/convert_context.h"

#include <cstdio>
#include <string>

#include "serializer/convert/column.h"

namespace ombrix {

namespace {

// Beyond this many properties rows are built property by property: a
// function with thousands of parameters compiles slowly and may hit limits.
constexpr size_t kMaxFactoryProperties = 1000;
// Distinct shapes remembered per stream (the row shape plus struct shapes).
constexpr size_t kMaxEntries = 32;

// A JavaScript string literal of the key that holds only letters, digits,
// "_" and \u escapes of its UTF-16 code units: whatever the server names a
// column, the name cannot end the literal or become code.
Result<std::string> quoted_key(napi_env env, napi_value key) {
  size_t length = 0;
  OMBRIX_NAPI(napi_get_value_string_utf16(env, key, nullptr, 0, &length), "Failed to convert napi string into text");
  std::u16string units(length, u'\0');
  OMBRIX_NAPI(napi_get_value_string_utf16(env, key, units.data(), length + 1, &length),
              "Failed to convert napi string into text");
  std::string out = "\"";
  for (char16_t unit : units) {
    const bool plain = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                       (unit >= u'0' && unit <= u'9') || unit == u'_';
    if (plain) {
      out.push_back(static_cast<char>(unit));
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(unit));
      out += escape;
    }
  }
  out.push_back('"');
  // A literal "__proto__" key would set the prototype; a computed one makes
  // an own property.
  if (units == u"__proto__") return "[" + out + "]";
  return out;
}

// The source of a function that returns a plain object with the keys as own
// properties, set from its arguments in order. An object literal with
// constant keys is what V8 creates fastest: twice the rows per second of
// computed keys, several times that of properties set one by one.
Result<std::string> factory_source(napi_env env, napi_value keys, size_t count) {
  std::string params, props;
  for (uint32_t i = 0; i < count; ++i) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_get_element(env, keys, i, &key), "Failed to get element with index `" + std::to_string(i) + "`");
    OMBRIX_TRY(std::string quoted, quoted_key(env, key));
    const std::string param = "v" + std::to_string(i);
    params += (i ? ", " : "") + param;
    props += (i ? ", " : "") + quoted + ": " + param;
  }
  return "(function (" + params + ") { 'use strict'; return { " + props + " }; })";
}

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
    OMBRIX_TRY(std::string text, factory_source(env_, keys, shape.names.size()));
    napi_value source = nullptr, factory = nullptr;
    OMBRIX_NAPI(napi_create_string_utf8(env_, text.data(), text.size(), &source),
                "Failed to convert native text into napi string");
    if (napi_run_script(env_, source, &factory) == napi_ok &&
        napi_create_reference(env_, factory, 1, &maker.factory) == napi_ok) {
      return maker;
    }
    // Where scripts cannot be compiled, every shape is built key by key.
    clear_exception(env_);
    factories_unavailable_ = true;
  }

  OMBRIX_NAPI(napi_create_reference(env_, keys, 1, &maker.keys), "Failed to create napi reference");
  return maker;
}

}  // namespace ombrix
