/*
 * Compresses a whole string into one gzip stream in memory, feeding zlib in steps of at most 1
 * GiB.
 */
#include "write/gzip.h"

#include <zlib.h>

#include <algorithm>

namespace ombrix {

Result<std::string> gzip(const std::string& data) {
  z_stream stream{};
  // 15 window bits plus 16 selects the gzip wrapper.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return ClientError(Status::GenericFailure, "Failed to start gzip compression");
  }
  // One allocation: the bound holds any output, so deflate never runs dry.
  std::string out(deflateBound(&stream, data.size()), '\0');
  constexpr size_t kStep = size_t{1} << 30;  // zlib counts in 32 bits
  size_t in_pos = 0;
  size_t out_pos = 0;
  int result = Z_OK;
  while (result == Z_OK) {
    size_t in_step = std::min(kStep, data.size() - in_pos);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + in_pos));
    stream.avail_in = static_cast<uInt>(in_step);
    stream.next_out = reinterpret_cast<Bytef*>(out.data() + out_pos);
    stream.avail_out = static_cast<uInt>(std::min(kStep, out.size() - out_pos));
    // Once the rest fits in one step this stays true, so Z_FINISH is repeated until the stream
    // ends, as zlib requires. Empty data is last at once and still gives a complete gzip stream.
    bool last = in_pos + in_step == data.size();
    result = deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
    // deflate can leave input unread when the output window fills, so only the consumed bytes
    // count.
    in_pos += in_step - stream.avail_in;
    out_pos = stream.total_out;
    // Z_BUF_ERROR is not fatal in zlib; while `out` has room, the next pass offers a new window.
    if (result == Z_BUF_ERROR && out_pos < out.size()) result = Z_OK;
  }
  deflateEnd(&stream);
  if (result != Z_STREAM_END) return ClientError(Status::GenericFailure, "Failed to gzip the write body");
  out.resize(out_pos);
  return out;
}

}  // namespace ombrix
