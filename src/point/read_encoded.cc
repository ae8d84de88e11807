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

// The slots as the ArrayBuffer under them (cheaper to look into than the
// Float64Array itself).
Result<std::span<const double>> slots_of(napi_env env, napi_value slots) {
  bool is_buffer = false;
  OMBRIX_NAPI(napi_is_arraybuffer(env, slots, &is_buffer), "Failed to read the encoded points");
  if (!is_buffer) return ClientError(Status::InvalidArg, "The encoded points need an ArrayBuffer of slots");
  void* data = nullptr;
  size_t bytes = 0;
  OMBRIX_NAPI(napi_get_arraybuffer_info(env, slots, &data, &bytes), "Failed to read the encoded points");
  return std::span<const double>(static_cast<const double*>(data), bytes / sizeof(double));
}

// One thread-local, reached once a call.
struct Scratch {
  EncodedPoints reader;
  std::string bytes;
  std::u16string units;
};

}  // namespace

// Copies the units as bytes; true when they are all ASCII, and so the bytes
// are the text's UTF-8.
bool narrow(std::u16string_view units, std::string& bytes) {
  bytes.resize(units.size());
  const char16_t* in = units.data();
  char* out = bytes.data();
  char16_t any = 0;
  for (size_t i = 0, n = units.size(); i < n; ++i) {
    any |= in[i];
    out[i] = static_cast<char>(in[i]);
  }
  return any < 0x80;
}

Result<ReadPoints> read_encoded_points(napi_env env, napi_value text, napi_value slots) {
  static thread_local Scratch scratch;
  auto& [reader, bytes, units] = scratch;
  OMBRIX_TRY(std::span<const double> numbers, slots_of(env, slots));
  // UTF-16 copies without flattening the string first; one call when the
  // text fits the buffer as it is.
  if (units.size() < 1024) units.resize(1024);
  size_t length = 0;
  OMBRIX_NAPI(napi_get_value_string_utf16(env, text, units.data(), units.size(), &length),
              "Failed to read the encoded points");
  if (length + 1 >= units.size()) {
    OMBRIX_NAPI(napi_get_value_string_utf16(env, text, nullptr, 0, &length), "Failed to read the encoded points");
    reused(units, length + 1);
    OMBRIX_NAPI(napi_get_value_string_utf16(env, text, units.data(), units.size(), &length),
                "Failed to read the encoded points");
  }
  std::u16string_view wide(units.data(), length);
  if (narrow(wide, reused(bytes, length))) {
    reader.reset(std::string_view(bytes.data(), length), numbers);
    return ReadPoints{reader, true};
  }
  reader.reset(wide, numbers);
  return ReadPoints{reader, false};
}

}  // namespace ombrix
