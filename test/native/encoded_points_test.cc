#include "point/encoded_points.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ombrix {
namespace {

double bits(int64_t value) {
  double out;
  std::memcpy(&out, &value, sizeof out);
  return out;
}

template <class Text>
std::vector<std::string> lines_of(Text text, const std::vector<double>& slots) {
  EncodedPoints points;
  points.reset(text, slots);
  std::vector<std::string> out;
  PointView point;
  while (points.next(point)) {
    std::string line;
    to_line_protocol(point, std::nullopt, nullptr, line);
    out.push_back(line);
  }
  EXPECT_FALSE(points.malformed());
  return out;
}

constexpr int kInt = static_cast<int>(FieldKind::Integer);
constexpr int kUint = static_cast<int>(FieldKind::UInteger);
constexpr int kString = static_cast<int>(FieldKind::String);

TEST(EncodedPoints, TwoPointsWithEveryKindOfValue) {
  // m,t=v with fields f (float), i (bits), s (string), u (unsigned) and a
  // timestamp in bits; then n b=true 5.
  std::string text = "mtvfisxyzunb";
  std::vector<double> first = {1,
                               1,
                               1,
                               1,
                               4,
                               1,
                               0,
                               0.5,
                               1,
                               kInt + kBitsFlag,
                               bits(INT64_MIN),
                               1,
                               kString,
                               3,
                               1,
                               kUint,
                               7,
                               kTimestamp + kBitsFlag,
                               bits(INT64_MAX)};
  std::vector<double> second = {1, 0, 1, 1, static_cast<int>(FieldKind::Boolean), 1, kTimestamp, 5};
  std::vector<double> slots = first;
  slots.insert(slots.end(), second.begin(), second.end());
  EXPECT_EQ(lines_of(std::string_view(text), slots),
            (std::vector<std::string>{"m,t=v f=0.5,i=-9223372036854775808i,s=\"xyz\",u=7u 9223372036854775807",
                                      "n b=true 5"}));
}

TEST(EncodedPoints, UnitsOfUtf16BecomeUtf8PieceByPiece) {
  // "é", a pair for U+1F600, and a lone high surrogate, which reads as U+FFFD.
  std::u16string text = u"\u00e9k\U0001F600\xD800";
  std::vector<double> slots = {1, 1, 1, 2, 1, 1, kInt, 3, kTimestamp, 4};
  EXPECT_EQ(lines_of(std::u16string_view(text), slots),
            (std::vector<std::string>{"\xC3\xA9,k=\xF0\x9F\x98\x80 \xEF\xBF\xBD=3i 4"}));
}

TEST(EncodedPoints, SlotsThatDoNotFitTheTextAreMalformed) {
  const std::vector<std::vector<double>> cases = {
      {5, 0, 0, 0, 0},                // a length past the text
      {1, 0, 1, 1, 12, 0, 0, 0},      // an unknown kind
      {1, 0, 1, 1, kInt, 0.5, 0, 0},  // an integer that is not whole
      {1, 0, 1, 1, kUint, -1, 0, 0},  // a negative unsigned integer
      {1, -1},                        // a negative count
      {1, 0, 1, 1, kInt, 1, 3, 0},    // an unknown timestamp code
      {1, 0, 1},                      // cut short
  };
  for (const auto& slots : cases) {
    EncodedPoints points;
    points.reset(std::string_view("mfx"), slots);
    PointView point;
    EXPECT_FALSE(points.next(point));
    EXPECT_TRUE(points.malformed());
  }
}

}  // namespace
}  // namespace ombrix
