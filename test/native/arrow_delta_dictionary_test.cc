// Dictionaries that deltas extend in place: every array handed out keeps its values while
// later deltas arrive, whatever lengths (byte-aligned or not) and nulls the deltas bring.
#include <gtest/gtest.h>

#include <optional>

#include "arrow/concat.h"
#include "arrow/validate.h"
#include "arrow_test_util.h"

namespace ombrix::arrow::testing {
namespace {

using Values = std::vector<std::optional<std::string>>;

// One bit per value, least significant bit first, with the count of empty values written through
// null_count. Nine values take (9 + 7) / 8 = 2 bytes, and value 8 lands in bit 0 of byte 1.
Buffer validity_of(const Values& values, int64_t& null_count) {
  std::vector<uint8_t> bits((values.size() + 7) / 8, 0);
  null_count = 0;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i]) bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    null_count += !values[i];
  }
  // With no nulls the bitmap is left out altogether, so an array can start without one and meet
  // its first bitmap in a later delta.
  return null_count ? bytes_of(bits.data(), bits.size()) : Buffer();
}

// Text values whose offsets start past two bytes of junk, as a writer may send them.
template <class T>
ArrayPtr text(TypeId id, const Values& values) {
  auto a = std::make_shared<ArrayData>();
  a->type = make_type(id);
  a->length = static_cast<int64_t>(values.size());
  // The first offset, 2, must match these two bytes. {"a", null, "bc"} gives the data "##abc" and
  // the offsets 2, 3, 3, 5: a null adds no bytes and repeats the offset before it.
  std::string data = "##";
  std::vector<T> offsets{2};
  for (const auto& v : values) {
    data += v.value_or("");
    offsets.push_back(static_cast<T>(data.size()));
  }
  a->buffers = {validity_of(values, a->null_count), bytes_of(offsets.data(), offsets.size() * sizeof(T)),
                bytes_of(data.data(), data.size())};
  return a;
}

ArrayPtr int64s(const Values& values) {
  std::vector<int64_t> v;
  // A null still takes a slot, filled with 0, so that later values keep their positions.
  for (const auto& s : values) v.push_back(s ? std::stoll(*s) : 0);
  // The plain integers cannot say which entries were null, so the array is copied and its bitmap
  // and null count are set on the copy.
  auto a = std::make_shared<ArrayData>(*fixed_array(make_type(TypeId::Int64), v));
  a->buffers[0] = validity_of(values, a->null_count);
  return a;
}

ArrayPtr booleans(const Values& values) {
  std::vector<uint8_t> bits((values.size() + 7) / 8, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    // An empty optional compares unequal to "true", so nulls leave their bit clear here and are
    // told apart from false only by the bitmap.
    if (values[i] == "true") bits[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  auto a = std::make_shared<ArrayData>();
  a->type = make_type(TypeId::Boolean);
  a->length = static_cast<int64_t>(values.size());
  a->buffers = {validity_of(values, a->null_count), bytes_of(bits.data(), bits.size())};
  return a;
}

ArrayPtr nulls(const Values& values) {
  auto a = std::make_shared<ArrayData>();
  a->type = make_type(TypeId::Null);
  a->length = a->null_count = static_cast<int64_t>(values.size());
  return a;
}

// Turns an entry back into the text the array was made from, so results compare directly with
// Values. Validity is checked first, because a null slot holds only filler.
std::optional<std::string> value_at(const ArrayData& a, int64_t i) {
  if (!is_valid(a, i)) return std::nullopt;
  switch (a.type->id) {
    case TypeId::Int64:
      return std::to_string(values<int64_t>(a)[i]);
    case TypeId::Boolean:
      return bool_value(a, i) ? "true" : "false";
    default:
      return std::string(binary_value(a, i));
  }
}

// Chunk k of a run: its length cycles through aligned and unaligned sizes; nulls appear
// only from the third chunk on, so a dictionary gains its bitmap on the way.
Values chunk(int k, bool with_nulls, bool boolean) {
  // The running totals are 3, 8, 16, 17, 33, 33, 40, 49, 73, 75, so deltas begin both on and off a
  // byte boundary, and one of them is empty.
  static const int kLengths[] = {3, 5, 8, 1, 16, 0, 7, 9, 24, 2};
  Values out;
  for (int i = 0; i < kLengths[k % 10]; ++i) {
    // No chunk is longer than 24, so numbers from different chunks never meet, and a number found
    // at the wrong index shows up as a mismatch.
    const int n = k * 100 + i;
    // Chunk 2 holds 200 to 207, of which 201, 204 and 207 become null. Its bitmap must then also
    // cover the 8 earlier entries, which came without one.
    if (with_nulls && k >= 2 && n % 3 == 0) {
      out.emplace_back();
    } else {
      // Multiples of 5 are negated, which varies both the sign and the text length: 100 becomes
      // "-100" while 101 stays "101".
      out.emplace_back(boolean ? (n % 2 ? "true" : "false") : std::to_string(n * (n % 5 ? 1 : -1)));
    }
  }
  return out;
}

TEST(DeltaDictionary, EveryArrayHandedOutKeepsItsValues) {
  struct Case {
    const char* name;
    ArrayPtr (*make)(const Values&);
    bool with_nulls;
    bool boolean;
  };
  const Case cases[] = {
      {"utf8", [](const Values& v) { return text<int32_t>(TypeId::Utf8, v); }, false, false},
      {"utf8 with nulls", [](const Values& v) { return text<int32_t>(TypeId::Utf8, v); }, true, false},
      {"large binary with nulls", [](const Values& v) { return text<int64_t>(TypeId::LargeBinary, v); }, true, false},
      {"int64", int64s, false, false},
      {"int64 with nulls", int64s, true, false},
      {"boolean with nulls", booleans, true, true},
      {"null", nulls, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeltaStorage storage;
    Values expected = chunk(0, c.with_nulls, c.boolean);
    ArrayPtr current = c.make(expected);
    // Each array is kept with its own copy of the values expected at that length. The first one
    // was made here, not by the storage.
    std::vector<std::pair<ArrayPtr, Values>> handed_out{{current, expected}};
    for (int k = 1; k < 40; ++k) {
      const Values delta = chunk(k, c.with_nulls, c.boolean);
      auto grown = storage.append(current, *c.make(delta));
      ASSERT_TRUE(grown.ok()) << grown.error().message;
      // The result becomes the base of the next append, so the storage is asked to extend what it
      // returned last.
      current = grown.value();
      expected.insert(expected.end(), delta.begin(), delta.end());
      handed_out.emplace_back(current, expected);
    }
    // Checked only after the last delta: an append that overwrote an earlier array would go unseen
    // if each were checked at once.
    for (const auto& [array, values] : handed_out) {
      ASSERT_EQ(array->length, static_cast<int64_t>(values.size()));
      EXPECT_TRUE(validate_array(*array).ok()) << validate_array(*array).error().message;
      for (int64_t i = 0; i < array->length; ++i) {
        // Null arrays drop the text they were made from, so the expected values, such as "0" at
        // index 0, would not match. Only the absence of validity is checked.
        if (c.make != nulls)
          ASSERT_EQ(value_at(*array, i), values[i]) << "length " << array->length << " at " << i;
        else
          ASSERT_FALSE(is_valid(*array, i));
      }
    }
  }
}

TEST(DeltaDictionary, AReplacedDictionaryStartsOver) {
  DeltaStorage storage;
  auto first = storage.append(text<int32_t>(TypeId::Utf8, {"a"}), *text<int32_t>(TypeId::Utf8, {"b"}));
  ASSERT_TRUE(first.ok());
  // A replacement arrives; a delta to it must not grow the storage of the old one.
  auto replaced = storage.append(text<int32_t>(TypeId::Utf8, {"x"}), *text<int32_t>(TypeId::Utf8, {"y"}));
  ASSERT_TRUE(replaced.ok());
  // Read after the second append, so a "y" written over the "b" at index 1 would be caught.
  EXPECT_EQ(value_at(*first.value(), 1), "b");
  EXPECT_EQ(value_at(*replaced.value(), 0), "x");
  EXPECT_EQ(value_at(*replaced.value(), 1), "y");
  // Dictionary arrays as the values of a dictionary cannot be extended; append must report that as
  // an error.
  auto nested = storage.append(dictionary_array({0}, utf8_array({"p"})), *dictionary_array({0}, utf8_array({"q"})));
  ASSERT_FALSE(nested.ok());
  EXPECT_NE(nested.error().message.find("are not supported"), std::string::npos);
}

// Through the decoder: a record batch after each of many deltas sees every entry so far.
TEST(DeltaDictionary, RecordBatchesSeeEveryDeltaBeforeThem) {
  auto m = messages_of(make_batch({{"host", dictionary_array({0}, utf8_array({"h0"}))}}));
  ASSERT_EQ(m.size(), 3u);
  // The schema and the first dictionary open the stream; m[2], the record batch, serves only as a
  // template for the batches below.
  std::vector<IpcMessage> stream{m[0], m[1]};
  for (int k = 1; k <= 50; ++k) {
    auto extra = messages_of(make_batch({{"host", dictionary_array({0}, utf8_array({"h" + std::to_string(k)}))}}));
    BatchParts delta = take_apart(extra[1]);
    // The message was written as a full dictionary holding just "h" and k; the flag makes it
    // extend the entries so far instead of replacing them.
    delta.delta = true;
    stream.push_back(put_together(delta));
    BatchParts batch = take_apart(m[2]);
    // Points the batch's single index at the entry just added. Entry 0 is "h0", so entry k is "h"
    // followed by k, and without delta k the index would be out of range.
    batch.buffer_as<int32_t>(1)[0] = k;
    stream.push_back(put_together(batch));
  }
  auto items = decode_all(stream);
  ASSERT_EQ(items.size(), 50u);
  for (int k = 1; k <= 50; ++k) {
    ASSERT_TRUE(items[k - 1].ok()) << error_of(items[k - 1]);
    const ArrayData& host = *items[k - 1].value().columns[0];
    // The whole stream is decoded before this check, so batch 1 must still show 2 entries although
    // the dictionary has grown to 51 by the end.
    EXPECT_EQ(dictionary_values(host).length, k + 1);
    EXPECT_EQ(binary_value(dictionary_values(host), dictionary_index(host, 0)), "h" + std::to_string(k));
    EXPECT_EQ(binary_value(dictionary_values(host), 0), "h0");
  }
}

}  // namespace
}  // namespace ombrix::arrow::testing
