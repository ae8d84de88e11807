#include "point/read_encoded.h"

#include <span>
#include <string>

namespace ombrix {
namespace {

// A buffer larger than this is not kept for the next call.
constexpr size_t kKeptCapacity = 1 << 20;

template <class Buffer>
Buffer& reused(Buffer& buffer, size_t size) {
  if (buffer.capacity() > kKeptCapacity && size < kKeptCapacity) Buffer().swap(buffer);
  buffer.resize(size);
  return buffer;
}

Result<std::span<const double>> slots_of(napi_env env, napi_value slots) {
  napi_typedarray_type type = napi_int8_array;
  size_t length = 0;
  void* data = nullptr;
  bool is_typed = false;
  OMBRIX_NAPI(napi_is_typedarray(env, slots, &is_typed), "Failed to read the encoded points");
  if (is_typed) {
    OMBRIX_NAPI(napi_get_typedarray_info(env, slots, &type, &length, &data, nullptr, nullptr),
                "Failed to read the encoded points");
  }
  if (!is_typed || type != napi_float64_array) {
    return ClientError(Status::InvalidArg, "The encoded points need a Float64Array of slots");
  }
  return std::span<const double>(static_cast<const double*>(data), length);
}

}  // namespace

Result<ReadPoints> read_encoded_points(napi_env env, napi_value text, napi_value slots) {
  static thread_local std::string bytes;
  static thread_local std::u16string units;
  OMBRIX_TRY(std::span<const double> numbers, slots_of(env, slots));
  size_t length = 0;
  OMBRIX_NAPI(napi_get_value_string_utf16(env, text, nullptr, 0, &length), "Failed to read the encoded points");
  // Three bytes a unit at most: one call gives the whole text.
  std::string& utf8 = reused(bytes, 3 * length + 1);
  size_t written = 0;
  OMBRIX_NAPI(napi_get_value_string_utf8(env, text, utf8.data(), utf8.size(), &written),
              "Failed to read the encoded points");
  if (written == length) return ReadPoints{EncodedPoints::ascii(std::string_view(utf8.data(), written), numbers), true};
  std::u16string& wide = reused(units, length + 1);
  OMBRIX_NAPI(napi_get_value_string_utf16(env, text, wide.data(), wide.size(), &written),
              "Failed to read the encoded points");
  return ReadPoints{EncodedPoints::utf16(std::u16string_view(wide.data(), written), numbers), false};
}

}  // namespace ombrix
