#include "write/join_lines.h"

#include <cstring>
#include <utility>

#include "bridge/addon_state.h"
#include "bridge/classes.h"
#include "bridge/convert.h"
#include "point/point.h"

namespace ombrix {
namespace {

struct Measured {
  size_t bytes = 0;  // UTF-8
  bool ascii = false;
};

// An object made with the Point prototype but no record behind it fails as
// a Point; any other object as a value that is not a string.
bool is_point_instance(napi_env env, napi_value item) {
  Addon* addon = Addon::of(env);
  if (addon == nullptr) return false;
  auto it = addon->class_constructors.find(point_class().js_name);
  napi_value cls = nullptr;
  bool is_point = false;
  return it != addon->class_constructors.end() && napi_get_reference_value(env, it->second, &cls) == napi_ok &&
         napi_instanceof(env, item, cls, &is_point) == napi_ok && is_point;
}

// The element's own conversion failure for the first element that is
// neither a string nor a Point.
ClientError bad_element(napi_env env, napi_value array, uint32_t index) {
  napi_value item = nullptr;
  if (napi_get_element(env, array, index, &item) != napi_ok) {
    return ClientError(Status::GenericFailure, "Failed to get element with index `" + std::to_string(index) + "`");
  }
  auto text = to_text(env, item);
  if (!text.ok()) return std::move(text).error();
  return ClientError(Status::GenericFailure, "An element of the lines changed while being read");
}

Result<Measured> measure(napi_env env, napi_value text) {
  Measured m;
  OMBRIX_NAPI(napi_get_value_string_utf8(env, text, nullptr, 0, &m.bytes), "Failed to read the lines");
  size_t units = 0;
  OMBRIX_NAPI(napi_get_value_string_utf16(env, text, nullptr, 0, &units), "Failed to read the lines");
  // As many UTF-8 bytes as UTF-16 units: all ASCII, which copies byte for byte.
  m.ascii = units == m.bytes;
  return m;
}

// Index in `lines` of the point that made no line, for the message.
uint32_t index_of(napi_env env, napi_value lines, const PointRecord* record) {
  uint32_t count = 0;
  napi_get_array_length(env, lines, &count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value item = nullptr;
    if (napi_get_element(env, lines, i, &item) != napi_ok) break;
    void* raw = nullptr;
    if (napi_unwrap(env, item, &raw) == napi_ok && raw == record) return i;
  }
  return count;
}

}  // namespace

Result<LineParts> read_lines(napi_env env, napi_value array) {
  bool is_array = false;
  OMBRIX_NAPI(napi_is_array(env, array, &is_array), "Failed to check given napi value is array");
  if (!is_array) return ClientError(Status::InvalidArg, "Given napi value is not an array");
  // Read one element at a time: reading a string also flattens it in place,
  // and no joined copy of the body is ever held beside the body itself.
  LineParts lines;
  lines.lines = array;
  uint32_t count = 0;
  OMBRIX_NAPI(napi_get_array_length(env, array, &count), "Failed to read the lines");
  lines.parts.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    napi_value item = nullptr;
    OMBRIX_NAPI(napi_get_element(env, array, i, &item), "Failed to read the lines");
    OMBRIX_TRY(napi_valuetype item_kind, type_of(env, item));
    if (item_kind == napi_string) {
      lines.parts[i].text = item;
      continue;
    }
    if (item_kind != napi_object) return bad_element(env, array, i);
    auto point = unwrap<PointRecord>(env, item, point_class());
    if (!point.ok()) {
      if (is_point_instance(env, item)) return std::move(point).error();
      return bad_element(env, array, i);
    }
    lines.parts[i].point = point.value();
    lines.has_points = true;
  }
  return lines;
}

Result<std::string> join_lines(napi_env env, const LineParts& lines, std::optional<TimeUnit> precision,
                               const DefaultTags* default_tags) {
  const size_t count = lines.parts.size();
  std::vector<Measured> sizes(count);
  // Points are formatted first, one after another, then copied into place.
  std::string formatted;
  std::vector<size_t> point_ends;
  size_t total = count > 0 ? count - 1 : 0;
  for (size_t i = 0; i < count; ++i) {
    const auto& part = lines.parts[i];
    if (part.text != nullptr) {
      OMBRIX_TRY(sizes[i], measure(env, part.text));
    } else {
      size_t before = formatted.size();
      if (!to_line_protocol(*part.point, precision, default_tags, formatted)) {
        return ClientError(Status::InvalidArg, "The Point at index " +
                                                   std::to_string(index_of(env, lines.lines, part.point)) +
                                                   " of the lines has no fields, so it makes no line");
      }
      point_ends.push_back(formatted.size());
      sizes[i].bytes = formatted.size() - before;
    }
    total += sizes[i].bytes;
  }
  std::string body(total, '\0');
  size_t at = 0;
  size_t point = 0;
  size_t from = 0;  // in `formatted`
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) body[at++] = '\n';
    const auto& part = lines.parts[i];
    if (part.text == nullptr) {
      size_t to = point_ends[point++];
      std::memcpy(body.data() + at, formatted.data() + from, to - from);
      at += to - from;
      from = to;
      continue;
    }
    size_t copied = 0;
    // The terminating NUL lands on the next separator, or on the string's own terminator.
    char* out = body.data() + at;
    napi_status status = sizes[i].ascii ? napi_get_value_string_latin1(env, part.text, out, sizes[i].bytes + 1, &copied)
                                        : napi_get_value_string_utf8(env, part.text, out, sizes[i].bytes + 1, &copied);
    OMBRIX_NAPI(status, "Failed to read the lines");
    at += copied;
  }
  body.resize(at);
  return body;
}

}  // namespace ombrix
