// libFuzzer target: any byte sequence read as an IPC stream must give batches or errors,
// never a crash or an out-of-bounds read. Every value of every batch is touched through the
// accessors, and every batch must survive a write and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "arrow/access.h"
#include "arrow/stream_reader.h"
#include "arrow/writer.h"

using namespace ombrix::arrow;

namespace {

// Lists of bufferless children may address millions of elements; a budget keeps runs short.
int64_t budget = 0;

uint64_t touch(const ArrayData& a, int64_t i, int depth);

uint64_t touch_range(const ArrayData& a, int64_t begin, int64_t end, int depth) {
  uint64_t h = 0;
  for (int64_t k = begin; k < end && budget > 0; ++k, --budget) h += touch(a, k, depth + 1);
  return h;
}

uint64_t touch(const ArrayData& a, int64_t i, int depth) {
  if (depth > 80) std::abort();
  const DataType& t = *a.type;
  if (t.id == TypeId::Union) {
    auto [child, index] = union_child(a, i);
    return touch(*a.children[child], index, depth + 1);
  }
  if (t.id == TypeId::RunEndEncoded) return touch(*a.children[1], run_end_physical_index(a, i), depth + 1);
  if (!is_valid(a, i)) return 1;
  switch (t.id) {
    case TypeId::Boolean:
      return bool_value(a, i);
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView:
    case TypeId::FixedSizeBinary: {
      std::string_view v = binary_value(a, i);
      return v.empty() ? 0 : static_cast<uint8_t>(v.front()) + static_cast<uint8_t>(v.back());
    }
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Map: {
      auto [begin, end] = list_range(a, i);
      return touch_range(*a.children[0], begin, end, depth);
    }
    case TypeId::Struct: {
      uint64_t h = 0;
      for (const ArrayPtr& child : a.children) h += touch(*child, a.offset + i, depth + 1);
      return h;
    }
    case TypeId::Dictionary:
      return touch(dictionary_values(a), dictionary_index(a, i), depth + 1);
    case TypeId::Float16:
      return static_cast<uint64_t>(float16_value(a, i) != 0);
    case TypeId::Decimal128:
      return static_cast<uint64_t>(decimal128_value(a, i));
    case TypeId::Decimal256:
      return decimal256_bytes(a, i)[31];
    default: {
      const int bytes = t.bit_width() / 8;
      return bytes > 0 ? a.buffers[1].data()[(a.offset + i) * bytes + bytes - 1] : 0;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const Result<RecordBatch>& item : read_stream(Buffer::copy_of(data, size))) {
    if (!item.ok()) continue;
    const RecordBatch& batch = item.value();
    volatile uint64_t sink = 0;
    budget = 1 << 20;
    for (const ArrayPtr& column : batch.columns) sink = sink + touch_range(*column, 0, batch.num_rows, 0);
    auto written = write_stream(batch);
    if (!written.ok()) continue;  // e.g. a sliced run-end encoded array: refused, not broken
    auto again = read_stream(Buffer::copy_of(written.value().data(), written.value().size()));
    if (again.size() != 1 || !again[0].ok()) std::abort();  // our own output must read back
  }
  return 0;
}
