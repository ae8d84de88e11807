/*
 * Keeps one JavaScript array of property names per distinct list of names, so that batches with
 * equal names receive the identical array. A lookup walks the entries and matches by pointer or by
 * names; a miss builds the array, pins it with a strong reference and appends it, after dropping
 * the oldest entry once 32 are held. The destructor releases the references that remain.
 */
#include "serializer/convert_context.h"

#include <string>

#include "serializer/convert/column.h"

namespace ombrix {

namespace {

// Distinct shapes remembered per stream (the row shape plus struct shapes).
constexpr size_t kMaxEntries = 32;

}  // namespace

ConvertContext::~ConvertContext() {
  for (Entry& entry : entries_) napi_delete_reference(env_, entry.keys);
}

Result<napi_value> ConvertContext::keys(const std::shared_ptr<const convert::RowShape>& shape) {
  Entry* found = nullptr;
  for (Entry& entry : entries_) {
    if (entry.shape == shape || entry.shape->names == shape->names) {
      entry.shape = shape;  // later lookups of this batch match by pointer
      found = &entry;
      break;
    }
  }
  if (found != nullptr) {
    napi_value keys = nullptr;
    OMBRIX_NAPI(napi_get_reference_value(env_, found->keys, &keys), "Failed to get napi reference value");
    return keys;
  }
  OMBRIX_TRY(napi_value keys, make_keys(*shape));
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env_, keys, 1, &ref), "Failed to create napi reference");
  // Age counts from insertion, since a hit does not move its entry. The new reference already
  // exists here, so a failure to create it leaves the cache untouched.
  if (entries_.size() == kMaxEntries) {
    napi_delete_reference(env_, entries_.front().keys);
    entries_.erase(entries_.begin());
  }
  entries_.push_back(Entry{shape, ref});
  return keys;
}

Result<napi_value> ConvertContext::make_keys(const convert::RowShape& shape) {
  napi_value keys = nullptr;
  OMBRIX_NAPI(napi_create_array_with_length(env_, shape.names.size(), &keys), "Failed to create napi Array");
  for (uint32_t i = 0; i < shape.names.size(); ++i) {
    napi_value key = nullptr;
    OMBRIX_NAPI(napi_create_string_utf8(env_, shape.names[i].data(), shape.names[i].size(), &key),
                "Failed to convert native text into napi string");
    OMBRIX_NAPI(napi_set_element(env_, keys, i, key), "Failed to set element with index `" + std::to_string(i) + "`");
  }
  return keys;
}

}  // namespace ombrix
