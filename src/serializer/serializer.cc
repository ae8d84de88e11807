#include "serializer/serializer.h"

#include "arrow/decoder.h"
#include "serializer/convert/library_columns.h"
#include "serializer/convert/unsafe_columns.h"

namespace ombrix {
namespace {

// Decoded rows gathered into one item at most.
constexpr size_t kGatherRows = 8192;
constexpr size_t kGatherBytes = size_t{2} << 20;
// Below this, gathered rows wait for more while JavaScript has items to
// take: many small batches make few items.
constexpr size_t kItemRows = 1024;
constexpr size_t kItemBytes = size_t{256} << 10;

// Consecutive batches (of the response's one schema) become one item.
class RowSerializer final : public Serializer {
 public:
  RowSerializer(SerializerKind kind, Int64Mode int64) : library_(kind == SerializerKind::Library), int64_(int64) {}

  base::Result<void, base::Failure> push(const arrow::Buffer& metadata,
                                         const std::vector<arrow::Buffer>& body) override {
    OMBRIX_TRY(std::optional<arrow::RecordBatch> batch, decoder_.push(metadata, arrow::Buffer::join(body)));
    if (!batch || batch->num_rows == 0) return {};  // a schema or a dictionary; no rows, no chunks
    rows_ += static_cast<size_t>(batch->num_rows);
    bytes_ += arrow::Buffer::total_size(body);
    group_.push_back(std::make_shared<const arrow::RecordBatch>(std::move(*batch)));
    return {};
  }

  Holding holding() const override {
    if (group_.empty()) return Holding::Nothing;
    if (rows_ >= kGatherRows || bytes_ >= kGatherBytes) return Holding::Full;
    if (rows_ >= kItemRows || bytes_ >= kItemBytes) return Holding::Enough;
    return Holding::Few;
  }

  base::Result<ResultItem, base::Failure> take() override {
    convert::BatchGroup group = std::exchange(group_, {});
    rows_ = 0;
    bytes_ = 0;
    if (library_) return ResultItem(convert::convert_library_batch(group, int64_));
    OMBRIX_TRY(convert::ConvertedBatch converted, convert::convert_unsafe_batch(group, int64_));
    return ResultItem(std::move(converted));
  }

 private:
  bool library_;
  Int64Mode int64_;
  arrow::StreamDecoder decoder_;
  convert::BatchGroup group_;
  size_t rows_ = 0;
  size_t bytes_ = 0;
};

}  // namespace

std::unique_ptr<Serializer> make_row_serializer(SerializerKind kind, Int64Mode int64) {
  return std::make_unique<RowSerializer>(kind, int64);
}

}  // namespace ombrix
