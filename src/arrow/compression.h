// Decompression of IPC body buffers (LZ4 frame, ZSTD).
#pragma once

#include "arrow/buffer.h"
#include "arrow/error.h"

namespace ombrix::arrow {

enum class Codec { Lz4Frame, Zstd };

// A compressed body buffer: an int64 uncompressed length (-1: stored as is) then the data.
Result<Buffer> decompress_buffer(Codec codec, const Buffer& compressed);

}  // namespace ombrix::arrow
