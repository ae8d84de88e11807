#include "write/join_lines.h"

#include <utility>

#include "bridge/classes.h"
#include "bridge/convert.h"
#include "bridge/helpers.h"
#include "point/point.h"
#include "point/record.h"

namespace ombrix {
namespace {

Result<napi_value> call_joiner(napi_env env, napi_value lines, uint32_t from) {
  OMBRIX_TRY(napi_value fn, js_helper(env, "joinLines"));
  napi_value args[2] = {lines, nullptr};
  OMBRIX_NAPI(napi_create_uint32(env, from, &args[1]), "Failed to read the lines");
  napi_value global = nullptr;
  OMBRIX_NAPI(napi_get_global(env, &global), "Failed to get the global object");
  napi_value result = nullptr;
  OMBRIX_NAPI(napi_call_function(env, global, fn, 2, args, &result), "Failed to read the lines");
  return result;
}

Result<int64_t> int_at(napi_env env, napi_value batch, uint32_t index) {
  napi_value item = nullptr;
  OMBRIX_NAPI(napi_get_element(env, batch, index, &item), "Failed to read the lines");
  int64_t value = 0;
  OMBRIX_NAPI(napi_get_value_int64(env, item, &value), "Failed to read the lines");
  return value;
}

// The element's own conversion failure for the first element that is
// neither a string nor a Point.
ClientError bad_element(napi_env env, napi_value lines, uint32_t index) {
  napi_value item = nullptr;
  if (napi_get_element(env, lines, index, &item) != napi_ok) {
    return ClientError(Status::GenericFailure, "Failed to get element with index `" + std::to_string(index) + "`");
  }
  auto text = to_text(env, item);
  if (!text.ok()) return std::move(text).error();
  return ClientError(Status::GenericFailure, "An element of the lines changed while being read");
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

// Appends the text's UTF-8 bytes.
Result<void> append_text(napi_env env, napi_value text, std::string& body) {
  size_t bytes = 0;
  size_t units = 0;
  OMBRIX_NAPI(napi_get_value_string_utf8(env, text, nullptr, 0, &bytes), "Failed to read the lines");
  OMBRIX_NAPI(napi_get_value_string_utf16(env, text, nullptr, 0, &units), "Failed to read the lines");
  size_t at = body.size();
  body.resize(at + bytes + 1);  // room for the terminating NUL
  size_t copied = 0;
  // As many UTF-8 bytes as UTF-16 units: all ASCII, which copies byte for byte.
  napi_status status = units == bytes ? napi_get_value_string_latin1(env, text, body.data() + at, bytes + 1, &copied)
                                      : napi_get_value_string_utf8(env, text, body.data() + at, bytes + 1, &copied);
  OMBRIX_NAPI(status, "Failed to read the lines");
  body.resize(at + copied);
  return {};
}

// What the pieces go into, and how the points among them are formatted.
struct BodyBuilder {
  std::optional<TimeUnit> precision;
  const DefaultTags* default_tags = nullptr;
  std::string body;
  bool first = true;  // no piece yet (an empty first piece leaves the body empty)
};

// Appends the batch of pieces that starts at `from`; gives where the next
// batch starts.
Result<uint32_t> append_batch(napi_env env, napi_value lines, uint32_t from, uint32_t count, BodyBuilder& out) {
  OMBRIX_TRY(napi_value batch, call_joiner(env, lines, from));
  OMBRIX_TRY(int64_t end, int_at(env, batch, 0));
  if (end < 0) return bad_element(env, lines, static_cast<uint32_t>(-1 - end));
  if (end <= from || end > count) {
    return ClientError(Status::GenericFailure, "An element of the lines changed while being read");
  }
  if (from == 0) {
    OMBRIX_TRY(int64_t units, int_at(env, batch, 1));
    // Exact for ASCII text: one byte a unit, one line feed an element.
    out.body.reserve(static_cast<size_t>(units) + count);
  }
  uint32_t pieces = 0;
  OMBRIX_NAPI(napi_get_array_length(env, batch, &pieces), "Failed to read the lines");
  for (uint32_t k = 2; k < pieces; ++k) {
    napi_value piece = nullptr;
    OMBRIX_NAPI(napi_get_element(env, batch, k, &piece), "Failed to read the lines");
    if (!out.first) out.body.push_back('\n');
    out.first = false;
    OMBRIX_TRY(napi_valuetype kind, type_of(env, piece));
    if (kind == napi_string) {
      OMBRIX_RETURN_NOT_OK(append_text(env, piece, out.body));
      continue;
    }
    OMBRIX_TRY(const PointRecord* point, unwrap<PointRecord>(env, piece, point_class()));
    if (!to_line_protocol(*point, out.precision, out.default_tags, out.body)) {
      return ClientError(Status::InvalidArg, "The Point at index " + std::to_string(index_of(env, lines, point)) +
                                                 " of the lines has no fields, so it makes no line");
    }
  }
  return static_cast<uint32_t>(end);
}

}  // namespace

Result<void> check_lines(napi_env env, napi_value lines) {
  bool is_array = false;
  OMBRIX_NAPI(napi_is_array(env, lines, &is_array), "Failed to check given napi value is array");
  if (!is_array) return ClientError(Status::InvalidArg, "Given napi value is not an array");
  return {};
}

Result<std::string> join_lines(napi_env env, napi_value lines, std::optional<TimeUnit> precision,
                               const DefaultTags* default_tags) {
  uint32_t count = 0;
  OMBRIX_NAPI(napi_get_array_length(env, lines, &count), "Failed to read the lines");
  BodyBuilder out{precision, default_tags};
  for (uint32_t from = 0; from < count;) {
    // Each batch's values go with it.
    napi_handle_scope scope = nullptr;
    OMBRIX_NAPI(napi_open_handle_scope(env, &scope), "Failed to read the lines");
    Result<uint32_t> next = append_batch(env, lines, from, count, out);
    napi_close_handle_scope(env, scope);
    OMBRIX_TRY(from, std::move(next));
  }
  return std::move(out.body);
}

}  // namespace ombrix
