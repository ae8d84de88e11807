#include "write/join_lines.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/convert.h"

namespace ombrix {
namespace {

// Reading a million strings one Node-API call at a time costs more than the
// request; this helper does the per-line work inside the engine. It gives
// the lines joined in slices, or -1 - i for the first element i that is not
// a string.
constexpr const char* kJoinerSource = R"((function (join, slice) {
  return function (lines, sliceLines) {
    for (let i = 0; i < lines.length; i++) {
      if (typeof lines[i] !== 'string') return -1 - i;
    }
    const slices = [];
    for (let from = 0; from < lines.length; from += sliceLines) {
      slices.push(join.call(slice.call(lines, from, from + sliceLines), '\n'));
    }
    return slices;
  };
})(Array.prototype.join, Array.prototype.slice))";

constexpr uint32_t kSliceLines = 16384;

struct Part {
  napi_value text = nullptr;
  size_t bytes = 0;  // UTF-8
  bool ascii = false;
};

std::mutex joiners_mutex;
std::unordered_map<napi_env, napi_ref> joiners;

void drop_joiner(void* arg) {
  auto env = static_cast<napi_env>(arg);
  std::lock_guard lock(joiners_mutex);
  auto it = joiners.find(env);
  if (it == joiners.end()) return;
  napi_delete_reference(env, it->second);
  joiners.erase(it);
}

// Compiled once per environment, dropped with it.
Result<napi_value> joiner(napi_env env) {
  {
    std::lock_guard lock(joiners_mutex);
    if (auto it = joiners.find(env); it != joiners.end()) {
      napi_value fn = nullptr;
      OMBRIX_NAPI(napi_get_reference_value(env, it->second, &fn), "Failed to get the line joiner");
      return fn;
    }
  }
  napi_value source = nullptr;
  OMBRIX_NAPI(napi_create_string_utf8(env, kJoinerSource, NAPI_AUTO_LENGTH, &source),
              "Failed to create the line joiner");
  napi_value fn = nullptr;
  OMBRIX_NAPI(napi_run_script(env, source, &fn), "Failed to create the line joiner");
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, fn, 1, &ref), "Failed to keep the line joiner");
  {
    std::lock_guard lock(joiners_mutex);
    joiners[env] = ref;
  }
  napi_add_env_cleanup_hook(env, drop_joiner, env);
  return fn;
}

Result<napi_value> call(napi_env env, napi_value fn, std::initializer_list<napi_value> args) {
  napi_value global = nullptr;
  OMBRIX_NAPI(napi_get_global(env, &global), "Failed to get the global object");
  napi_value result = nullptr;
  OMBRIX_NAPI(napi_call_function(env, global, fn, args.size(), args.begin(), &result), "Failed to read the lines");
  return result;
}

}  // namespace

Result<std::string> join_lines(napi_env env, napi_value array) {
  bool is_array = false;
  OMBRIX_NAPI(napi_is_array(env, array, &is_array), "Failed to check given napi value is array");
  if (!is_array) return ClientError(Status::InvalidArg, "Given napi value is not an array");
  uint32_t count = 0;
  OMBRIX_NAPI(napi_get_array_length(env, array, &count), "Failed to get Array length");
  OMBRIX_TRY(napi_value fn, joiner(env));
  napi_value slice_lines = nullptr;
  OMBRIX_NAPI(napi_create_uint32(env, kSliceLines, &slice_lines), "Failed to read the lines");
  OMBRIX_TRY(napi_value joined, call(env, fn, {array, slice_lines}));
  OMBRIX_TRY(napi_valuetype kind, type_of(env, joined));
  if (kind == napi_number) {
    int64_t code = 0;
    OMBRIX_NAPI(napi_get_value_int64(env, joined, &code), "Failed to read the lines");
    uint32_t index = static_cast<uint32_t>(-1 - code);
    napi_value item = nullptr;
    OMBRIX_NAPI(napi_get_element(env, array, index, &item),
                "Failed to get element with index `" + std::to_string(index) + "`");
    auto text = to_text(env, item);  // the element's own conversion error
    if (!text.ok()) return std::move(text).error();
    return ClientError(Status::GenericFailure, "An element of the lines changed while being read");
  }
  uint32_t slices = 0;
  OMBRIX_NAPI(napi_get_array_length(env, joined, &slices), "Failed to read the lines");
  std::vector<Part> parts(slices);
  size_t total = slices > 0 ? slices - 1 : 0;
  for (uint32_t i = 0; i < slices; ++i) {
    Part& part = parts[i];
    OMBRIX_NAPI(napi_get_element(env, joined, i, &part.text), "Failed to read the lines");
    OMBRIX_NAPI(napi_get_value_string_utf8(env, part.text, nullptr, 0, &part.bytes), "Failed to read the lines");
    size_t units = 0;
    OMBRIX_NAPI(napi_get_value_string_utf16(env, part.text, nullptr, 0, &units), "Failed to read the lines");
    // As many UTF-8 bytes as UTF-16 units: all ASCII, which copies byte for byte.
    part.ascii = units == part.bytes;
    total += part.bytes;
  }
  std::string body(total, '\0');
  size_t at = 0;
  for (uint32_t i = 0; i < slices; ++i) {
    if (i > 0) body[at++] = '\n';
    size_t copied = 0;
    // The terminating NUL lands on the next separator, or on the string's own terminator.
    char* out = body.data() + at;
    napi_status status = parts[i].ascii
                             ? napi_get_value_string_latin1(env, parts[i].text, out, parts[i].bytes + 1, &copied)
                             : napi_get_value_string_utf8(env, parts[i].text, out, parts[i].bytes + 1, &copied);
    OMBRIX_NAPI(status, "Failed to read the lines");
    at += copied;
  }
  body.resize(at);
  return body;
}

}  // namespace ombrix
