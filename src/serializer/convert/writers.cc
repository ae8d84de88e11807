/*
 * Appends Arrow elements, range by range, to one converted column per writer. The factories at the
 * end turn a type id into a concrete writer, so the type switch runs once per column and not per
 * value. Nested writers own their child writers and forward ranges or nulls to them; finish then
 * collects the tree from the top down. The rule that ties them together is that an element or null
 * appended to a writer adds exactly one row, which keeps values, validity, offsets and sibling
 * fields aligned. Since finish moves the buffers out, it is called once, after the last append.
 */
#include "serializer/convert/writers.h"

#include <cstring>
#include <type_traits>
#include <unordered_map>

#include "arrow/access.h"
#include "serializer/convert/decimal_text.h"

namespace ombrix::convert {

namespace {

using arrow::ArrayData;
using arrow::TypeId;

// Calls f with a value of the C type that stores the fixed-width type id.
template <class F>
auto with_storage_type(TypeId id, F&& f) {
  // The value passed to f carries only its type. The return type is deduced from all branches, so
  // f must return the same type for each sample; the factories ensure this by declaring WriterPtr
  // as the result.
  switch (id) {
    case TypeId::Int8:
      return f(int8_t{});
    case TypeId::Int16:
      return f(int16_t{});
    case TypeId::Int32:
    case TypeId::Date32:
    case TypeId::Time32:
      return f(int32_t{});
    case TypeId::UInt8:
      return f(uint8_t{});
    case TypeId::UInt16:
    case TypeId::Float16:
      return f(uint16_t{});
    case TypeId::UInt32:
      return f(uint32_t{});
    case TypeId::UInt64:
      return f(uint64_t{});
    case TypeId::Float32:
      return f(float{});
    case TypeId::Float64:
      return f(double{});
    default:
      return f(int64_t{});  // Int64, Date64, Time64, Timestamp, Duration
  }
}

// Needs no validity or values: the number of rows is the whole state.
class NullWriter final : public Writer {
 public:
  void add_range(const ArrayData&, int64_t begin, int64_t end) override { count_ += end - begin; }
  void add_null() override { ++count_; }
  Column finish() override { return null_column(count_); }

 private:
  size_t count_ = 0;
};

// Stores the text once and records just the presence of each row. With nulls_included a null row
// counts as present, so it shows the text as well.
class ConstantWriter final : public Writer {
 public:
  ConstantWriter(std::string text, bool nulls_included) : text_(std::move(text)), nulls_included_(nulls_included) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    for (int64_t i = begin; i < end; ++i) push(nulls_included_ || arrow::is_valid(a, i));
  }
  void add_null() override { push(nulls_included_); }
  Column finish() override {
    Column column = constant_column(count_, std::move(text_));
    column.valid = validity_.take();
    return column;
  }

 private:
  // Passes the number of rows before this one, then counts the row.
  void push(bool present) { validity_.push(present, count_++); }
  std::string text_;
  bool nulls_included_;
  Validity validity_;
  size_t count_ = 0;
};

// Shared by the writers of one fixed-width vector and a validity.
template <class Value>
class VectorWriter : public Writer {
 public:
  void add_null() override {
    // The index is the number of rows so far, so it must be read before the placeholder is
    // appended. The placeholder keeps values_ as long as the column.
    validity_.push(false, values_.size());
    values_.push_back(Value{});
  }

 protected:
  template <class Read>
  void add_values(const ArrayData& a, int64_t begin, int64_t end, Read read) {
    reserve_more(values_, static_cast<size_t>(end - begin));
    if (a.null_count == 0) {
      for (int64_t i = begin; i < end; ++i) values_.push_back(read(i));
      // Without nulls, validity is touched only if an earlier null has materialised it. Otherwise
      // the rows are left out here, and the index passed with a later null accounts for them:
      // after five plain values, a null is pushed with index 5.
      if (validity_.materialised()) {
        for (int64_t i = begin; i < end; ++i) validity_.push(true, 0);
      }
      return;
    }
    for (int64_t i = begin; i < end; ++i) {
      const bool present = arrow::is_valid(a, i);
      validity_.push(present, values_.size());
      // The slot of a null element is not read, since Arrow leaves its content undefined; a zero
      // value stands in its place.
      values_.push_back(present ? read(i) : Value{});
    }
  }
  // The member pointer names the Column vector that receives the values, so one body serves flags,
  // numbers and integers. The length is taken before the values are moved away.
  Column finish_as(CellKind kind, Values<Value> Column::*member) {
    Column column;
    column.kind = kind;
    column.length = values_.size();
    column.valid = validity_.take();
    column.*member = std::move(values_);
    return column;
  }

 private:
  Validity validity_;
  Values<Value> values_;
};

class BooleanWriter final : public VectorWriter<uint8_t> {
 public:
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    add_values(a, begin, end, [&](int64_t i) -> uint8_t { return arrow::bool_value(a, i) ? 1 : 0; });
  }
  Column finish() override { return finish_as(CellKind::Boolean, &Column::flags); }
};

// Converts to double, which is exact for integers up to 2^53 in magnitude; beyond that,
// 9007199254740993 becomes 9007199254740992. Callers that need exact integers use integer_writer.
template <class T>
class NumberWriter final : public VectorWriter<double> {
 public:
  explicit NumberWriter(bool half) : half_(half) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    const T* v = arrow::values<T>(a);
    if constexpr (std::is_same_v<T, uint16_t>) {
      // Float16 and UInt16 share uint16_t storage, so the type alone cannot tell them apart: the
      // bits 0x3C00 mean 1.0 as a half float but 15360 as an integer.
      if (half_) {
        add_values(a, begin, end, [&](int64_t i) { return static_cast<double>(arrow::half_to_float(v[i])); });
        return;
      }
    }
    add_values(a, begin, end, [&](int64_t i) { return static_cast<double>(v[i]); });
  }
  Column finish() override { return finish_as(CellKind::Number, &Column::numbers); }

 private:
  bool half_;
};

// Holds signed and unsigned sources in one uint64_t vector; the kind tells the reader how to take
// the bits. An int8_t of -1 is stored as 0xFFFFFFFFFFFFFFFF, a uint8_t of 255 as 255.
template <class T>
class IntegerWriter final : public VectorWriter<uint64_t> {
 public:
  explicit IntegerWriter(CellKind kind) : kind_(kind) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    const T* v = arrow::values<T>(a);
    // Signed values keep their two's complement bits: sign-extend first.
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    add_values(a, begin, end, [&](int64_t i) { return static_cast<uint64_t>(static_cast<Wide>(v[i])); });
  }
  Column finish() override { return finish_as(kind_, &Column::integers); }

 private:
  CellKind kind_;
};

// Values as text into one buffer; append(builder, array, i) writes the
// text of present element i.
template <class Append>
class TextWriter final : public Writer {
 public:
  explicit TextWriter(Append append) : append_(std::move(append)), builder_() {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    builder_.reserve(end - begin);
    for (int64_t i = begin; i < end; ++i) {
      if (arrow::is_valid(a, i)) {
        // Must add exactly one text to the builder, or the later rows shift against their
        // validity.
        append_(builder_, a, i);
      } else {
        builder_.add_null();
      }
    }
  }
  void add_null() override { builder_.add_null(); }
  Column finish() override { return builder_.finish(); }

 private:
  Append append_;
  TextBuilder builder_;
};

// Lets the compiler deduce the lambda's type, which cannot be written out as a template argument.
template <class Append>
WriterPtr make_text_writer(Append append) {
  return std::make_unique<TextWriter<Append>>(std::move(append));
}

template <class Read>
WriterPtr copied_text_writer(Read read) {
  return make_text_writer([read](TextBuilder& out, const ArrayData& a, int64_t i) { out.add(read(a, i)); });
}

// Reads a value as little 64-bit words, two for 128 bits and four for 256, and has
// signed_words_text turn them into text with the scale applied.
class DecimalWriter final : public Writer {
 public:
  DecimalWriter(bool wide, int32_t scale) : wide_(wide), scale_(scale), builder_() {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    for (int64_t i = begin; i < end; ++i) {
      if (!arrow::is_valid(a, i)) {
        builder_.add_null();
        continue;
      }
      std::vector<uint64_t> words(wide_ ? 4 : 2);
      // The 128-bit case indexes the raw buffer, so it adds the array's offset itself: with offset
      // 3, element 2 starts at byte (3 + 2) * 16 = 80. The copy length follows from the word
      // count, 16 or 32 bytes.
      std::memcpy(words.data(), wide_ ? arrow::decimal256_bytes(a, i) : a.buffers[1].data() + (a.offset + i) * 16,
                  words.size() * 8);
      builder_.add(signed_words_text(std::move(words), scale_));
    }
  }
  void add_null() override { builder_.add_null(); }
  Column finish() override { return builder_.finish(); }

 private:
  bool wide_;
  int32_t scale_;
  TextBuilder builder_;
};

// Offsets number one more than the rows, and row i spans child rows offsets[i] to offsets[i + 1].
// The lists [7, 8], null, [9] give offsets 0, 2, 2, 3 and three child rows.
class ListWriter final : public Writer {
 public:
  explicit ListWriter(WriterPtr child) : child_(std::move(child)) { offsets_.push_back(0); }
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    for (int64_t i = begin; i < end; ++i) {
      const bool present = arrow::is_valid(a, i);
      if (present) {
        auto [first, second] = arrow::list_range(a, i);
        // The range is in the child's own positions and is appended afresh, so list views whose
        // ranges overlap or run out of order still give consecutive offsets. A null list skips
        // this, even where its range is not empty.
        child_->add_range(*a.children[0], first, second);
        child_length_ += second - first;
      }
      push(present);
    }
  }
  void add_null() override { push(false); }
  Column finish() override {
    Column column;
    column.kind = CellKind::List;
    column.length = offsets_.size() - 1;
    column.valid = validity_.take();
    column.offsets = std::move(offsets_);
    column.child = std::make_unique<Column>(child_->finish());
    return column;
  }

 private:
  void push(bool present) {
    // The row index is offsets_.size() - 1 because of the leading 0, so it must be taken before
    // the new offset is added.
    validity_.push(present, offsets_.size() - 1);
    offsets_.push_back(child_length_);
  }
  WriterPtr child_;
  Validity validity_;
  Values<uint64_t> offsets_;
  uint64_t child_length_ = 0;
};

// Writes a struct as one column per kept member. fields_ and sources_ run in parallel, in the
// order of the shape's names: fields_[k] reads child sources_[k]. The row count is kept apart, so
// a struct without members still has its length.
class StructWriter final : public Writer {
 public:
  StructWriter(std::shared_ptr<const RowShape> shape, std::vector<size_t> sources, std::vector<WriterPtr> fields)
      : shape_(std::move(shape)), sources_(std::move(sources)), fields_(std::move(fields)) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    // Struct children are addressed at the parent's offset.
    if (a.null_count == 0) {
      // Without null structs, whole ranges go to one child after another, which spares a virtual
      // call per value. With offset 10, rows 2 to 5 read child elements 12 to 15, the end
      // excluded.
      for (size_t k = 0; k < fields_.size(); ++k) {
        fields_[k]->add_range(*a.children[sources_[k]], a.offset + begin, a.offset + end);
      }
      for (int64_t i = begin; i < end; ++i) push(true);
      return;
    }
    for (int64_t i = begin; i < end; ++i) {
      const bool present = arrow::is_valid(a, i);
      for (size_t k = 0; k < fields_.size(); ++k) {
        if (present) {
          fields_[k]->add(*a.children[sources_[k]], a.offset + i);
        } else {
          // A null struct may have values in its children; they are skipped, and a null is added
          // so that the fields stay as long as the struct.
          fields_[k]->add_null();
        }
      }
      push(present);
    }
  }
  void add_null() override {
    for (auto& field : fields_) field->add_null();
    push(false);
  }
  Column finish() override {
    Column column;
    column.kind = CellKind::Struct;
    column.length = count_;
    column.valid = validity_.take();
    column.shape = shape_;
    column.fields.reserve(fields_.size());
    for (auto& field : fields_) column.fields.push_back(field->finish());
    return column;
  }

 private:
  void push(bool present) { validity_.push(present, count_++); }
  std::shared_ptr<const RowShape> shape_;
  std::vector<size_t> sources_;
  std::vector<WriterPtr> fields_;
  Validity validity_;
  size_t count_ = 0;
};

// Looks up the key of each row and appends the dictionary value again, so repeated keys repeat the
// value. The column is simply that of the values writer.
class DictionaryWriter final : public Writer {
 public:
  explicit DictionaryWriter(WriterPtr values) : values_(std::move(values)) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    const ArrayData* dictionary = a.dictionary.get();
    for (int64_t i = begin; i < end; ++i) {
      if (dictionary == nullptr || !arrow::is_valid(a, i)) {
        values_->add_null();
        continue;
      }
      const int64_t key = arrow::dictionary_index(a, i);
      // A key outside the dictionary gives null and no read past its end. A null entry inside the
      // dictionary is left to the values writer.
      if (key >= 0 && key < dictionary->length) {
        values_->add(*dictionary, key);
      } else {
        values_->add_null();
      }
    }
  }
  void add_null() override { values_->add_null(); }
  Column finish() override { return values_->finish(); }

 private:
  WriterPtr values_;
};

// Text dictionaries: each entry the keys select is copied once, and every
// row refers to its entry, as the dictionary itself does.
template <class Read>
class DictionaryTextWriter final : public Writer {
 public:
  explicit DictionaryTextWriter(Read read) : read_(read) {
    column_.kind = CellKind::Text;
    column_.offsets.push_back(0);
  }
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    const ArrayData* dictionary = a.dictionary.get();
    if (dictionary != dictionary_) {  // a later batch may bring another dictionary
      // Keys have meaning only within their dictionary, so the map is emptied. Entries already in
      // the column stay, since earlier rows refer to them; a text found in both dictionaries is
      // then stored twice.
      dictionary_ = dictionary;
      entries_.clear();
    }
    reserve_more(column_.refs, static_cast<size_t>(end - begin));
    for (int64_t i = begin; i < end; ++i) {
      const int64_t key = dictionary == nullptr || !arrow::is_valid(a, i) ? -1 : arrow::dictionary_index(a, i);
      // The order of the tests matters: a missing dictionary gave key -1, so the first test ends
      // the check before the pointer is followed.
      if (key < 0 || key >= dictionary->length || !arrow::is_valid(*dictionary, key)) {
        add_null();
        continue;
      }
      // The entry number is the count before the append, and emplace ignores it for a known key.
      // Keys 5, 2, 5 make entries 0 and 1 and refs 0, 1, 0.
      auto [it, added] = entries_.emplace(key, static_cast<uint32_t>(column_.entry_count()));
      if (added) append_entry(read_(*dictionary, key));
      validity_.push(true, column_.refs.size());
      column_.refs.push_back(it->second);
    }
  }
  void add_null() override {
    // The ref is a mere placeholder that keeps refs one per row; validity marks the row as null.
    validity_.push(false, column_.refs.size());
    column_.refs.push_back(0);
  }
  Column finish() override {
    column_.length = column_.refs.size();
    column_.valid = validity_.take();
    return std::move(column_);
  }

 private:
  void append_entry(std::string_view value) {
    // One byte of 0x80 or more clears the flag for the whole column, and it stays cleared.
    for (unsigned char c : value) column_.ascii = column_.ascii && c < 0x80;
    column_.bytes.append(value);
    column_.offsets.push_back(column_.bytes.size());
  }
  Read read_;
  const ArrayData* dictionary_ = nullptr;
  std::unordered_map<int64_t, uint32_t> entries_;  // dictionary key -> entry
  Column column_;
  Validity validity_;
};

// Expands runs to one value per row. With run ends 3 and 5, rows 0 to 2 take value 0 and rows 3
// and 4 take value 1. Nulls come from the values child, as run-end arrays have no validity of
// their own.
class RunEndWriter final : public Writer {
 public:
  explicit RunEndWriter(WriterPtr values) : values_(std::move(values)) {}
  void add_range(const ArrayData& a, int64_t begin, int64_t end) override {
    for (int64_t i = begin; i < end; ++i) values_->add(*a.children[1], arrow::run_end_physical_index(a, i));
  }
  void add_null() override { values_->add_null(); }
  Column finish() override { return values_->finish(); }

 private:
  WriterPtr values_;
};

}  // namespace

WriterPtr constant_writer(std::string text, bool nulls_included) {
  return std::make_unique<ConstantWriter>(std::move(text), nulls_included);
}
WriterPtr null_writer() { return std::make_unique<NullWriter>(); }
WriterPtr boolean_writer() { return std::make_unique<BooleanWriter>(); }

WriterPtr number_writer(TypeId id) {
  return with_storage_type(id, [&](auto sample) -> WriterPtr {
    return std::make_unique<NumberWriter<decltype(sample)>>(id == TypeId::Float16);
  });
}

WriterPtr integer_writer(TypeId id, CellKind kind) {
  return with_storage_type(
      id, [&](auto sample) -> WriterPtr { return std::make_unique<IntegerWriter<decltype(sample)>>(kind); });
}

// Every mode but String gives BigInt cells here, Auto included, so a caller with another rule for
// Auto must test it first, as make does for the Unsafe rules.
WriterPtr wide_integer_writer(TypeId id, Int64Mode mode) {
  if (mode != Int64Mode::String) {
    return integer_writer(id, id == TypeId::UInt64 ? CellKind::BigUInt64 : CellKind::BigInt64);
  }
  auto decimal = [](auto sample) {
    using T = decltype(sample);
    using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
    // Widens by the signedness of T, so the largest UInt64 comes out as 18446744073709551615 and
    // not as -1.
    return make_text_writer([](TextBuilder& out, const ArrayData& a, int64_t i) {
      out.add_decimal(static_cast<Wide>(arrow::values<T>(a)[i]));
    });
  };
  if (id == TypeId::UInt64) return decimal(uint64_t{});
  if (id == TypeId::Date32 || id == TypeId::Time32) return decimal(int32_t{});
  // Anything else is read as 64 bits wide, so narrower types must not be passed in.
  return decimal(int64_t{});
}

WriterPtr text_writer(TypeId id) {
  switch (id) {
    case TypeId::LargeUtf8:
      return copied_text_writer(arrow::large_utf8_value);
    case TypeId::Utf8View:
      return copied_text_writer(arrow::view_value);
    default:
      return copied_text_writer(arrow::utf8_value);
  }
}

WriterPtr time_text_writer(TypeId id, std::string suffix) {
  auto with_suffix = [&suffix](auto sample) {
    using T = decltype(sample);
    // Captures the suffix by value, because the writer outlives this call.
    return make_text_writer([suffix](TextBuilder& out, const ArrayData& a, int64_t i) {
      out.add_with_suffix(arrow::values<T>(a)[i], suffix);
    });
  };
  if (id == TypeId::Time32) return with_suffix(int32_t{});
  return with_suffix(int64_t{});
}

// Any id but Decimal256 is read as 16 bytes per value, so Decimal32 and Decimal64 must be kept out
// by the caller.
WriterPtr decimal_writer(TypeId id, int32_t scale) {
  return std::make_unique<DecimalWriter>(id == TypeId::Decimal256, scale);
}

WriterPtr list_writer(WriterPtr child) { return std::make_unique<ListWriter>(std::move(child)); }

WriterPtr struct_writer(std::shared_ptr<const RowShape> shape, std::vector<size_t> sources,
                        std::vector<WriterPtr> fields) {
  return std::make_unique<StructWriter>(std::move(shape), std::move(sources), std::move(fields));
}

WriterPtr dictionary_writer(WriterPtr values) { return std::make_unique<DictionaryWriter>(std::move(values)); }

WriterPtr dictionary_text_writer(TypeId id) {
  switch (id) {
    case TypeId::LargeUtf8:
      return std::make_unique<DictionaryTextWriter<decltype(&arrow::large_utf8_value)>>(arrow::large_utf8_value);
    case TypeId::Utf8View:
      return std::make_unique<DictionaryTextWriter<decltype(&arrow::view_value)>>(arrow::view_value);
    default:
      return std::make_unique<DictionaryTextWriter<decltype(&arrow::utf8_value)>>(arrow::utf8_value);
  }
}
WriterPtr run_end_writer(WriterPtr values) { return std::make_unique<RunEndWriter>(std::move(values)); }

}  // namespace ombrix::convert
