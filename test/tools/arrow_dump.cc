// Reads an Arrow IPC stream (file argument or stdin) with our decoder and prints what it
// decoded as JSON, or re-encodes each batch with our writer (--rewrite, optionally sliced
// with --slice OFFSET LENGTH). Lets tests compare our layer with an independent one.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "arrow/access.h"
#include "arrow/stream_reader.h"
#include "arrow/writer.h"

using namespace ombrix::arrow;

namespace {

void put_string(std::string& out, std::string_view s) {
  out += '"';
  // Unsigned, because with a signed char the bytes from 0x80 up would be negative and take the c <
  // 0x20 branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// Two lower-case digits per byte in storage order, for values that need not be text: the bytes EF
// 01 become "ef01".
void put_hex(std::string& out, std::string_view s) {
  static const char* digits = "0123456789abcdef";
  out += '"';
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  out += '"';
}

// JSON has no number for NaN or the infinities, so they are written as strings.
void put_double(std::string& out, double v) {
  if (!std::isfinite(v)) {
    put_string(out, std::isnan(v) ? "NaN" : v > 0 ? "Infinity" : "-Infinity");
    return;
  }
  char buf[32];
  // 17 significant digits are enough to read the same double back.
  std::snprintf(buf, sizeof buf, "%.17g", v);
  out += buf;
}

// std::to_string has no overload for __int128. Zero returns early because the digit loop would
// produce an empty string for it.
std::string int128_text(__int128 v) {
  if (v == 0) return "0";
  const bool negative = v < 0;
  // Negating after the conversion to unsigned also works for the minimum, -2^127, whose magnitude
  // does not fit in the signed type.
  unsigned __int128 m = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  while (m) {
    // The lowest digit comes out first, so each one goes to the front: 120 gives "0", "20", "120".
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  }
  return negative ? "-" + digits : digits;
}

// Declared ahead because put_range and put_value call each other for nested values.
void put_value(std::string& out, const ArrayData& a, int64_t i);

// The range is half-open; begin == end writes "[]".
void put_range(std::string& out, const ArrayData& child, int64_t begin, int64_t end) {
  out += '[';
  for (int64_t k = begin; k < end; ++k) {
    if (k != begin) out += ',';
    put_value(out, child, k);
  }
  out += ']';
}

// With quoted set the number is written as a string, used for 64-bit values since JSON readers
// that store numbers as doubles lose exactness above 2^53.
template <class T>
void put_int(std::string& out, T v, bool quoted) {
  const std::string text = std::to_string(v);
  if (quoted) {
    put_string(out, text);
  } else {
    out += text;
  }
}

void put_value(std::string& out, const ArrayData& a, int64_t i) {
  const DataType& t = *a.type;
  // Unions and run-end encoded arrays have no validity bitmap of their own, so they are resolved
  // before is_valid is asked; the recursive call then finds a null in the child.
  if (t.id == TypeId::Union) {
    auto [child, index] = union_child(a, i);
    put_value(out, *a.children[child], index);
    return;
  }
  if (t.id == TypeId::RunEndEncoded) {
    // Child 0 holds the run ends and child 1 the values. With run ends 3 and 5, logical row 3 is
    // in the second run, physical index 1.
    put_value(out, *a.children[1], run_end_physical_index(a, i));
    return;
  }
  if (!is_valid(a, i)) {
    out += "null";
    return;
  }
  switch (t.id) {
    case TypeId::Boolean:
      out += bool_value(a, i) ? "true" : "false";
      return;
    case TypeId::Int8:
      put_int(out, values<int8_t>(a)[i], false);
      return;
    case TypeId::Int16:
      put_int(out, values<int16_t>(a)[i], false);
      return;
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      put_int(out, values<int32_t>(a)[i], false);
      return;
    case TypeId::UInt8:
      put_int(out, values<uint8_t>(a)[i], false);
      return;
    case TypeId::UInt16:
      put_int(out, values<uint16_t>(a)[i], false);
      return;
    case TypeId::UInt32:
      put_int(out, values<uint32_t>(a)[i], false);
      return;
    case TypeId::Int64:
    case TypeId::Date64:
    case TypeId::Time64:
    case TypeId::Timestamp:
    case TypeId::Duration:
      put_int(out, values<int64_t>(a)[i], true);
      return;
    case TypeId::UInt64:
      put_int(out, values<uint64_t>(a)[i], true);
      return;
    case TypeId::Float16:
      put_double(out, float16_value(a, i));
      return;
    case TypeId::Float32:
      put_double(out, values<float>(a)[i]);
      return;
    case TypeId::Float64:
      put_double(out, values<double>(a)[i]);
      return;
    case TypeId::Decimal128:
      put_string(out, int128_text(decimal128_value(a, i)));
      return;
    case TypeId::Decimal256:
      // Shown as the raw 32 bytes and not as a decimal number, unlike Decimal128.
      put_hex(out, {reinterpret_cast<const char*>(decimal256_bytes(a, i)), 32});
      return;
    case TypeId::Interval: {
      // An interval is printed as its 32-bit words: 32, 64 or 128 bits give 1, 2 or 4 numbers. A
      // 64-bit nanosecond part therefore appears as two words. The buffer is read directly, so
      // a.offset has to be added by hand.
      const int words = t.bit_width() / 32;
      const int32_t* w = a.buffers[1].as<int32_t>() + (a.offset + i) * words;
      out += '[';
      for (int k = 0; k < words; ++k) out += (k ? "," : "") + std::to_string(w[k]);
      out += ']';
      return;
    }
    case TypeId::Utf8:
    case TypeId::LargeUtf8:
    case TypeId::Utf8View:
      put_string(out, binary_value(a, i));
      return;
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::BinaryView:
    case TypeId::FixedSizeBinary:
      put_hex(out, binary_value(a, i));
      return;
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::FixedSizeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::Map: {
      auto [begin, end] = list_range(a, i);
      put_range(out, *a.children[0], begin, end);
      return;
    }
    case TypeId::Struct:
      out += '{';
      for (size_t c = 0; c < a.children.size(); ++c) {
        if (c) out += ',';
        put_string(out, t.children[c]->name);
        out += ':';
        // The parent's offset is added here, so row i of a sliced struct reads the matching row of
        // each child.
        put_value(out, *a.children[c], a.offset + i);
      }
      out += '}';
      return;
    case TypeId::Dictionary:
      // A null index was handled above; a null inside the dictionary is caught by this call.
      put_value(out, dictionary_values(a), dictionary_index(a, i));
      return;
    default:
      out += "null";
      return;
  }
}

// Columns are written one after another, each with its name, type text and num_rows values.
std::string dump(const RecordBatch& batch) {
  std::string out = "{\"rows\":" + std::to_string(batch.num_rows) + ",\"columns\":[";
  for (size_t c = 0; c < batch.columns.size(); ++c) {
    if (c) out += ',';
    out += "{\"name\":";
    put_string(out, batch.schema->fields[c]->name);
    out += ",\"type\":";
    put_string(out, batch.schema->fields[c]->type->to_string());
    out += ",\"values\":";
    put_range(out, *batch.columns[c], 0, batch.num_rows);
    out += '}';
  }
  return out + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  bool rewrite = false;
  // A negative offset means that no slice was requested.
  int64_t slice_offset = -1, slice_length = 0;
  const char* path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rewrite") == 0) {
      rewrite = true;
    } else if (std::strcmp(argv[i], "--slice") == 0 && i + 2 < argc) {
      slice_offset = std::stoll(argv[++i]);
      slice_length = std::stoll(argv[++i]);
    } else {
      path = argv[i];
    }
  }
  std::string bytes;
  if (path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  } else {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), {});
  }
  std::string json = "{\"batches\":[";
  std::string errors;
  bool first = true;
  // An item is either a batch or an error. An error is recorded and the loop goes on, so batches
  // that follow it are still output.
  for (Result<RecordBatch>& item : read_stream(Buffer::from_string(std::move(bytes)))) {
    if (!item.ok()) {
      // In rewrite mode stdout carries binary data, so messages go to stderr.
      if (rewrite) std::fprintf(stderr, "%s\n", item.error().message.c_str());
      if (!errors.empty()) errors += ',';
      put_string(errors, item.error().message);
      continue;
    }
    RecordBatch batch = std::move(item).value();
    if (slice_offset >= 0) {
      // Clamped to the batch: with 10 rows, offset 8 and length 5 leave 2 rows, and offset 12
      // leaves none. The same slice is applied to each batch separately.
      const int64_t off = std::min(slice_offset, batch.num_rows);
      batch = slice(batch, off, std::min(slice_length, batch.num_rows - off));
    }
    if (rewrite) {
      auto written = write_stream(batch);
      if (!written.ok()) {
        std::fprintf(stderr, "%s\n", written.error().message.c_str());
        return 2;
      }
      // Each batch becomes its own stream, preceded by its length as 8 bytes in the machine's byte
      // order, so that a reader can split the output.
      const uint64_t size = written.value().size();
      std::fwrite(&size, 8, 1, stdout);
      std::fwrite(written.value().data(), 1, size, stdout);
      continue;
    }
    if (!first) json += ',';
    first = false;
    json += dump(batch);
  }
  // The entries in errors were already quoted by put_string. Decoding errors do not change the
  // exit code; only a failed write returns 2.
  if (!rewrite) std::printf("%s],\"errors\":[%s]}\n", json.c_str(), errors.c_str());
  return 0;
}
