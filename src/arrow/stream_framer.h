// Frames received IPC messages, as they are, into one self-contained stream per
// record batch: the schema, the dictionaries received so far, the batch and the
// end-of-stream marker. Every message still goes through the decoder, so a
// damaged one fails as it would when decoded; the batch is decoded from the
// framed copy, which therefore is what was checked.
//
// A batch that cannot be passed on as it is (a compressed body, a body that
// differs from its declared length, or any batch after a delta dictionary,
// whose received dictionary messages no longer stand alone) is given decoded
// instead, for the caller to encode.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "arrow/buffer.h"
#include "arrow/decoder.h"

namespace ombrix::arrow {

class StreamFramer {
 public:
  // Memory for one framed stream, aligned to 64 bytes.
  using Allocate = Buffer (*)(size_t size);
  explicit StreamFramer(Allocate allocate = &Buffer::allocate) : allocate_(allocate) {}

  // A framed stream (64-byte aligned memory) or a batch to encode; nothing
  // yet for a schema or a dictionary; or the decoder's error.
  using Framed = std::variant<Buffer, RecordBatch>;
  using Item = Result<std::optional<Framed>>;

  // metadata: a flatbuffer Message; body: its bytes in order, in one or more pieces.
  Item push(const Buffer& metadata, const std::vector<Buffer>& body);

 private:
  struct Retained {
    int64_t id = 0;
    Buffer metadata;
    std::vector<Buffer> body;
    size_t body_size = 0;
  };

  Item frame_batch(const Buffer& metadata, const std::vector<Buffer>& body, size_t body_size);

  Allocate allocate_;
  StreamDecoder decoder_;
  Buffer schema_;                       // the schema message, empty when none passed on
  std::vector<Retained> dictionaries_;  // in arrival order; a replacement takes its id's place
  bool reencode_ = false;
};

}  // namespace ombrix::arrow
