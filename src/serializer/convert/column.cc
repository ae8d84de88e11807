/*
 * Builds text columns value by value, measures converted columns, and computes where their text
 * falls in UTF-16. A text builder appends bytes and closes each value with an offset; finishing it
 * fixes the length and presence and then tries to store repeated values once. After that step
 * offsets describe entries rather than rows, and refs leads from a row to its entry.
 */
#include "serializer/convert/column.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <unordered_map>

namespace ombrix::convert {

namespace {

// Values looked at before deciding whether a text column repeats enough to
// be worth sharing one string per distinct value.
constexpr size_t kSampleValues = 64;

// Counts capacity rather than size, since reserved room is held as well.
template <class V>
size_t bytes_of(const V& vector) {
  return vector.capacity() * sizeof(typename V::value_type);
}

// Keeps one entry per distinct value, with the entry of each row, when at
// most half of the values are distinct; leaves the column as it is
// otherwise (then the sample or the first half of it was all it cost).
void share_repeated_values(Column& column) {
  const size_t n = column.length;
  if (n < 2 || !column.refs.empty()) return;
  std::unordered_map<std::string_view, uint32_t> seen;
  std::vector<size_t> firsts;  // the row of each entry
  Values<uint32_t> refs;
  refs.reserve(n);
  const size_t sample = std::min(n, kSampleValues);
  for (size_t i = 0; i < n; ++i) {
    if (!column.is_valid(i)) {
      // A placeholder that keeps refs at one element per row. When all rows are null there are no
      // entries at all, so text(i) must not be called for a null row.
      refs.push_back(0);
      continue;
    }
    // The keys are views into column.bytes, so that buffer has to stay unchanged until the scan is
    // over.
    auto [it, added] = seen.emplace(column.text(i), static_cast<uint32_t>(firsts.size()));
    if (added) {
      firsts.push_back(i);
      // With n = 100, the 51st distinct value ends the attempt. Nothing has been written to the
      // column by then, so returning leaves it intact.
      if (firsts.size() > n / 2 || (i + 1 == sample && firsts.size() > sample / 2)) return;
    }
    refs.push_back(it->second);
  }
  Bytes bytes;
  Values<uint64_t> offsets{0};
  offsets.reserve(firsts.size() + 1);
  for (size_t row : firsts) {
    bytes.append(column.text(row));
    offsets.push_back(bytes.size());
  }
  // Length, valid and ascii stay as they are: the first two are per row, and the distinct values
  // contain a high byte exactly when the full text did.
  column.bytes = std::move(bytes);
  column.offsets = std::move(offsets);
  column.refs = std::move(refs);
}

}  // namespace

size_t byte_size(const Column& column) {
  size_t total = bytes_of(column.valid) + bytes_of(column.flags) + bytes_of(column.numbers) +
                 bytes_of(column.integers) + column.bytes.capacity() + bytes_of(column.offsets) + bytes_of(column.refs);
  if (column.child) total += byte_size(*column.child);
  for (const Column& field : column.fields) total += byte_size(field);
  return total;
}

size_t ConvertedBatch::byte_size() const {
  size_t total = 0;
  // The qualifier is needed because the plain name would find this member function instead.
  for (const Column& column : columns) total += convert::byte_size(column);
  return total;
}

Column null_column(size_t length) {
  Column column;
  column.kind = CellKind::Null;
  column.length = length;
  return column;
}

// Leaves valid empty, so every row counts as present and shows the text.
Column constant_column(size_t length, std::string text) {
  Column column;
  column.kind = CellKind::Constant;
  column.length = length;
  column.bytes = std::move(text);
  return column;
}

TextBuilder::TextBuilder() {
  column_.kind = CellKind::Text;
  // The leading 0 lets value i span offsets[i] to offsets[i + 1] without a special case for the
  // first.
  column_.offsets.push_back(0);
}

void TextBuilder::end_value(bool present) {
  // The offset count less one is the number of values before this one, so it must be read before
  // the next offset is pushed. A null adds no bytes and becomes an empty span.
  validity_.push(present, column_.offsets.size() - 1);
  column_.offsets.push_back(column_.bytes.size());
}

void TextBuilder::add(std::string_view value) {
  if (column_.ascii) {
    for (unsigned char c : value) {
      if (c >= 0x80) {
        column_.ascii = false;
        break;
      }
    }
  }
  column_.bytes.append(value);
  end_value(true);
}

void TextBuilder::add_null() { end_value(false); }

template <class T>
void TextBuilder::append_decimal(T value) {
  // The longest 64-bit values, the lowest signed and the highest unsigned, take 20 characters.
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  column_.bytes.append(digits, end);
}

void TextBuilder::add_decimal(int64_t value) {
  append_decimal(value);
  end_value(true);
}

void TextBuilder::add_decimal(uint64_t value) {
  append_decimal(value);
  end_value(true);
}

void TextBuilder::add_with_suffix(int64_t value, std::string_view suffix) {
  append_decimal(value);
  column_.bytes.push_back('_');
  column_.bytes.append(suffix);
  if (column_.ascii) {
    for (unsigned char c : suffix) column_.ascii = column_.ascii && c < 0x80;
  }
  end_value(true);
}

Column TextBuilder::finish() {
  column_.length = column_.offsets.size() - 1;
  column_.valid = validity_.take();
  // Comes last because it reads length and valid, and because it may replace the offsets from
  // which length was derived.
  share_repeated_values(column_);
  return std::move(column_);
}

std::optional<std::vector<uint32_t>> utf16_offsets(const Column& column) {
  std::vector<uint32_t> out(column.entry_count() + 1);
  if (column.ascii) {
    // For ASCII text a byte is one UTF-16 unit, so the byte offsets carry over.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint32_t>(column.offsets[i]);
    return out;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(column.bytes.data());
  uint32_t units = 0;
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    out[i] = units;
    size_t at = column.offsets[i];
    const size_t end = column.offsets[i + 1];
    while (at < end) {
      const unsigned char lead = bytes[at];
      size_t size = 0;
      uint32_t min = 0, code = 0;
      if (lead < 0x80) {
        size = 1, code = lead;
      } else if ((lead & 0xe0) == 0xc0) {
        size = 2, min = 0x80, code = lead & 0x1f;
      } else if ((lead & 0xf0) == 0xe0) {
        size = 3, min = 0x800, code = lead & 0x0f;
      } else if ((lead & 0xf8) == 0xf0) {
        size = 4, min = 0x10000, code = lead & 0x07;
      } else {
        return std::nullopt;
      }
      // A sequence must end within its own entry; one that continues into the next is refused.
      if (at + size > end) return std::nullopt;
      for (size_t k = 1; k < size; ++k) {
        if ((bytes[at + k] & 0xc0) != 0x80) return std::nullopt;
        code = (code << 6) | (bytes[at + k] & 0x3f);
      }
      // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. Surrogate code points
      // are not valid in UTF-8 either.
      if (code < min || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return std::nullopt;
      // Code points from 0x10000 up, the four-byte ones, take a surrogate pair in UTF-16.
      units += size == 4 ? 2 : 1;
      at += size;
    }
  }
  out.back() = units;
  return out;
}

}  // namespace ombrix::convert
