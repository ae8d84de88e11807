// Decompression of IPC body buffers (LZ4 frame, ZSTD).
#pragma once

#include <cstdint>

#include "arrow/buffer.h"
#include "arrow/error.h"

namespace ombrix::arrow {

enum class Codec { Lz4Frame, Zstd };

// A compressed body buffer: an int64 uncompressed length (-1: stored as is) then the data.
// The length it declares, read without decompressing (0 for an empty buffer).
Result<int64_t> declared_length(const Buffer& compressed);
// Refuses a declared length above max_length before allocating anything.
Result<Buffer> decompress_buffer(Codec codec, const Buffer& compressed, int64_t max_length);

}  // namespace ombrix::arrow
