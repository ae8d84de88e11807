#include "write/join_lines.h"

#include <utility>

#include "bridge/convert.h"
#include "bridge/helpers.h"
#include "point/read_encoded.h"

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

Result<napi_value> property(napi_env env, napi_value object, const char* name) {
  napi_value value = nullptr;
  OMBRIX_NAPI(napi_get_named_property(env, object, name, &value), "Failed to read the lines");
  return value;
}

Result<uint32_t> count_at(napi_env env, napi_value object, const char* name) {
  OMBRIX_TRY(napi_value value, property(env, object, name));
  uint32_t count = 0;
  OMBRIX_NAPI(napi_get_value_uint32(env, value, &count), "Failed to read the lines");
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

Result<EncodedPoints*> read_points(napi_env env, napi_value batch) {
  OMBRIX_TRY(napi_value text, property(env, batch, "text"));
  OMBRIX_TRY(napi_value slots, property(env, batch, "slots"));
  OMBRIX_TRY(ReadPoints read, read_encoded_points(env, text, slots));
  return &read.points;
}

Result<void> append_points(uint32_t count, EncodedPoints& points, BodyBuilder& out) {
  PointView point;
  for (uint32_t i = 0; i < count; ++i) {
    if (!out.first) out.body.push_back('\n');
    out.first = false;
    if (!points.next(point) || !to_line_protocol(point, out.precision, out.default_tags, out.body)) {
      return ClientError(Status::GenericFailure, "The encoded points of the lines are malformed");
    }
  }
  return {};
}

// Appends the batch that starts at `from` (a LinesBatch of lib/join-lines.js);
// gives where the next batch starts.
Result<uint32_t> append_batch(napi_env env, napi_value lines, uint32_t from, uint32_t count, BodyBuilder& out) {
  OMBRIX_TRY(napi_value batch, call_joiner(env, lines, from));
  OMBRIX_TRY(uint32_t end, count_at(env, batch, "end"));
  if (end <= from || end > count) {
    return ClientError(Status::GenericFailure, "An element of the lines changed while being read");
  }
  if (from == 0) {
    OMBRIX_TRY(uint32_t units, count_at(env, batch, "units"));
    // Exact for ASCII text: one byte a unit, one line feed an element.
    out.body.reserve(static_cast<size_t>(units) + count);
  }
  OMBRIX_TRY(napi_value pieces, property(env, batch, "pieces"));
  // The points are read at the first run of them: a batch of strings alone
  // never looks at them.
  EncodedPoints* points = nullptr;
  uint32_t length = 0;
  OMBRIX_NAPI(napi_get_array_length(env, pieces, &length), "Failed to read the lines");
  for (uint32_t k = 0; k < length; ++k) {
    napi_value piece = nullptr;
    OMBRIX_NAPI(napi_get_element(env, pieces, k, &piece), "Failed to read the lines");
    OMBRIX_TRY(napi_valuetype kind, type_of(env, piece));
    if (kind == napi_number) {
      uint32_t run = 0;
      OMBRIX_NAPI(napi_get_value_uint32(env, piece, &run), "Failed to read the lines");
      if (points == nullptr) {
        OMBRIX_TRY(points, read_points(env, batch));
      }
      OMBRIX_RETURN_NOT_OK(append_points(run, *points, out));
      continue;
    }
    if (!out.first) out.body.push_back('\n');
    out.first = false;
    OMBRIX_RETURN_NOT_OK(append_text(env, piece, out.body));
  }
  return end;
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
