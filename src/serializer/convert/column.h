// Converted columns: the compact, JavaScript-free form of a batch's values
// that row objects are built from on the JavaScript thread. Each column keeps
// one typed vector of its values, so a batch costs a few allocations per
// column instead of one per value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/block_memory.h"

namespace ombrix::convert {

// A column's values: large arrays live in blocks (runtime/block_memory.h),
// since they are made on the pool and freed on the JavaScript thread.
template <class T>
using Values = std::vector<T, runtime::BlockAllocator<T>>;
using Bytes = std::basic_string<char, std::char_traits<char>, runtime::BlockAllocator<char>>;

// What each value of a column becomes in JavaScript.
enum class CellKind : uint8_t {
  Null,       // null in every row
  Constant,   // the same text in every row, nulls included
  Boolean,    // boolean
  Number,     // number
  Int64,      // number within +-(2^53-1), else BigInt
  UInt64,     // number up to 2^53-1, else BigInt
  BigInt64,   // always BigInt, signed
  BigUInt64,  // always BigInt
  Text,       // string
  List,       // array of the child column's values
  Struct,     // object with the fields' values
};

// The property names of a row or struct object, in creation order. Shared by
// every row of a batch; JavaScript-side caches key on its contents.
struct RowShape {
  std::vector<std::string> names;
};

struct Column {
  CellKind kind = CellKind::Null;
  size_t length = 0;
  // One byte per value, 1 for present; empty when every value is present.
  Values<uint8_t> valid;

  Values<uint8_t> flags;      // Boolean
  Values<double> numbers;     // Number
  Values<uint64_t> integers;  // Int64 and BigInt64 (two's complement), UInt64, BigUInt64
  Bytes bytes;                // Text: the entries back to back; Constant: the text
  Values<uint64_t> offsets;   // Text: entries + 1 offsets into bytes; List: length + 1 into child
  bool ascii = true;          // Text: every byte below 0x80
  // Text whose values repeat: the entry of each row, each distinct value
  // being one entry; empty when entry i is row i.
  Values<uint32_t> refs;

  std::unique_ptr<Column> child;          // List
  std::shared_ptr<const RowShape> shape;  // Struct: field names
  std::vector<Column> fields;             // Struct: one column per name

  bool is_valid(size_t i) const { return valid.empty() || valid[i] != 0; }
  size_t entry_count() const { return offsets.size() - 1; }
  std::string_view entry(size_t k) const {
    return std::string_view(bytes).substr(offsets[k], offsets[k + 1] - offsets[k]);
  }
  std::string_view text(size_t i) const { return entry(refs.empty() ? i : refs[i]); }
};

// The memory a converted column holds.
size_t byte_size(const Column& column);

// A batch converted column by column; rows are read across the columns.
struct ConvertedBatch {
  size_t rows = 0;
  std::shared_ptr<const RowShape> shape;
  std::vector<Column> columns;  // one per name of shape

  size_t byte_size() const;
};

// Room for more values, growing geometrically: writers of list children are
// fed one short range per list.
template <class V>
void reserve_more(V& vector, size_t more) {
  const size_t needed = vector.size() + more;
  if (needed > vector.capacity()) vector.reserve(std::max(needed, 2 * vector.capacity()));
}

// Presence of each value; materialised at the first null only.
class Validity {
 public:
  void push(bool present, size_t count_before) {
    if (!present && !materialised_) {
      valid_.assign(count_before, 1);
      materialised_ = true;
    }
    if (materialised_) valid_.push_back(present ? 1 : 0);
  }
  bool materialised() const { return materialised_; }
  Values<uint8_t> take() { return std::move(valid_); }

 private:
  Values<uint8_t> valid_;
  bool materialised_ = false;
};

// The offsets of a Text column's entries in UTF-16 units (entries + 1),
// which is how JavaScript indexes the column's text as one string; nullopt
// when the bytes are not valid UTF-8.
std::optional<std::vector<uint32_t>> utf16_offsets(const Column& column);

Column null_column(size_t length);
Column constant_column(size_t length, std::string text);

// Text values back to back in one buffer.
class TextBuilder {
 public:
  TextBuilder();
  void reserve(size_t more_values) { reserve_more(column_.offsets, more_values); }
  void add(std::string_view value);
  void add_null();
  // Appends a decimal integer followed by "_" and a suffix (no temporary string).
  void add_with_suffix(int64_t value, std::string_view suffix);
  void add_decimal(int64_t value);
  void add_decimal(uint64_t value);
  Column finish();

 private:
  void end_value(bool present);
  template <class T>
  void append_decimal(T value);
  Column column_;
  Validity validity_;
};

}  // namespace ombrix::convert
