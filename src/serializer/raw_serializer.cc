/*
 * Passes record batches through as Arrow IPC chunks, one per take. A push hands the message to the
 * framer, which may return a finished stream or a decoded batch; that is held until take, where
 * only the decoded kind is encoded.
 */
#include "serializer/raw_serializer.h"

#include <optional>
#include <variant>
#include <vector>

#include "arrow/stream_framer.h"
#include "arrow/writer.h"

namespace ombrix {
namespace {

// Holds one batch at a time: framed as received, or decoded for encoding.
class RawSerializer final : public Serializer {
 public:
  base::Result<void, base::Failure> push(const arrow::Buffer& metadata,
                                         const std::vector<arrow::Buffer>& body) override {
    OMBRIX_TRY(std::optional<arrow::StreamFramer::Framed> framed, framer_.push(metadata, body));
    // Replaces whatever is held, so a full serializer must be emptied by take before the next
    // push.
    if (framed) held_ = std::move(*framed);
    return {};
  }

  Holding holding() const override { return held_ ? Holding::Full : Holding::Nothing; }

  // Call only while holding() is Full, as the held value is read unchecked.
  base::Result<ResultItem, base::Failure> take() override {
    arrow::StreamFramer::Framed held = std::move(*held_);
    // Moving from an optional leaves it engaged, so without the reset holding() would still report
    // Full.
    held_.reset();
    if (auto* framed = std::get_if<arrow::Buffer>(&held)) return ResultItem(RawChunk{std::move(*framed)});
    return encoded(std::get<arrow::RecordBatch>(held));
  }

 private:
  // A batch that cannot be passed on as received, encoded anew.
  static base::Result<ResultItem, base::Failure> encoded(const arrow::RecordBatch& batch) {
    auto written = arrow::write_stream(batch);
    if (!written.ok())
      return base::Failure{"Raw serializer cannot encode the batch: " + std::move(written).error().message};
    arrow::Bytes bytes = std::move(written).value();
    // Read before release gives up the memory.
    const size_t size = bytes.size();
    std::shared_ptr<uint8_t[]> memory(bytes.release());
    return ResultItem(RawChunk{arrow::Buffer(memory, memory.get(), size)});
  }

  arrow::StreamFramer framer_;
  std::optional<arrow::StreamFramer::Framed> held_;
};

}  // namespace

std::unique_ptr<Serializer> make_raw_serializer() { return std::make_unique<RawSerializer>(); }

}  // namespace ombrix
