/*
 * Turns one length-prefixed body buffer into its uncompressed bytes. decompress_buffer reads the
 * prefix through declared_length, settles the empty, stored-as-is and zero-length cases itself,
 * and only then allocates the output and hands the payload to LZ4 or ZSTD. Both decoders must fill
 * that output exactly, so the declared length is also the length of the result.
 */
#include "arrow/compression.h"

#include <lz4frame.h>
#include <zstd.h>

#include <cstring>
#include <memory>
#include <string>

namespace ombrix::arrow {
namespace {

Result<void> lz4_decompress(const Buffer& in, Buffer& out) {
  LZ4F_dctx* ctx = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&ctx, LZ4F_VERSION))) {
    return make_error("LZ4 decompression failed: no context");
  }
  std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> guard(ctx, LZ4F_freeDecompressionContext);
  size_t in_pos = 0;
  size_t out_pos = 0;
  // Each call takes the sizes as room available and gives them back as bytes consumed and written,
  // so both positions advance until the frame ends.
  while (true) {
    size_t in_size = in.size() - in_pos;
    size_t out_size = out.size() - out_pos;
    const size_t rc =
        LZ4F_decompress(ctx, out.mutable_data() + out_pos, &out_size, in.data() + in_pos, &in_size, nullptr);
    if (LZ4F_isError(rc)) return make_error(std::string("LZ4 decompression failed: ") + LZ4F_getErrorName(rc));
    in_pos += in_size;
    out_pos += out_size;
    if (rc == 0) break;  // frame complete
    // A nonzero rc means the decoder expects more; with no progress on either side, another call
    // would only repeat this one for ever.
    if (in_size == 0 && out_size == 0) return make_error("LZ4 decompression failed: truncated frame");
  }
  if (out_pos != out.size()) return make_error("LZ4 decompression gave a different length than declared");
  return {};
}

Result<void> zstd_decompress(const Buffer& in, Buffer& out) {
  const size_t rc = ZSTD_decompress(out.mutable_data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(rc)) return make_error(std::string("ZSTD decompression failed: ") + ZSTD_getErrorName(rc));
  if (rc != out.size()) return make_error("ZSTD decompression gave a different length than declared");
  return {};
}

}  // namespace

Result<int64_t> declared_length(const Buffer& compressed) {
  if (compressed.empty()) return int64_t{0};
  if (compressed.size() < 8) return make_error("compressed buffer shorter than its length prefix");
  int64_t length;
  std::memcpy(&length, compressed.data(), 8);
  // -1 passes through as a marker, so a caller must handle it before converting the length to
  // size_t.
  if (length < -1) return make_error("compressed buffer declares an invalid length " + std::to_string(length));
  return length;
}

Result<Buffer> decompress_buffer(Codec codec, const Buffer& compressed, int64_t max_length) {
  OMBRIX_TRY(const int64_t length, declared_length(compressed));
  if (compressed.empty()) return compressed;
  // A 24-byte buffer leaves 16 bytes of payload after its prefix.
  Buffer data = compressed.slice(8, compressed.size() - 8);
  if (length == -1) return data;
  if (length > max_length) {
    return make_error("compressed buffer declares " + std::to_string(length) + " bytes, more than the " +
                      std::to_string(max_length) + " it may hold");
  }
  Buffer out = Buffer::allocate(static_cast<size_t>(length));
  if (length == 0) return out;
  OMBRIX_RETURN_NOT_OK(codec == Codec::Lz4Frame ? lz4_decompress(data, out) : zstd_decompress(data, out));
  return out;
}

}  // namespace ombrix::arrow
