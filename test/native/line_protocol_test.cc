/*
 * Pins the exact text that append_clock_time, append_float and to_line_protocol write at the end
 * of a caller's string. Two tables check the number formats on their own, and two tests then build
 * whole points to check the line's layout and its refusal. Output strings are compared whole, so
 * stray or missing characters fail too.
 */
#include "point/line_protocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace ombrix {
namespace {

std::string clock_text(int64_t seconds, int64_t nanos, TimeUnit unit) {
  std::string out;
  append_clock_time(out, seconds, nanos, unit);
  return out;
}

// The products exceed 64 bits near the top of the range; they must be exact.
TEST(LineProtocol, ClockTimeInEachUnitWithoutOverflow) {
  // At this value the nanosecond count is about 9.2e27, far past 64 bits. The smaller units
  // truncate rather than round: 999999999 ns gives 999 ms, not 1000.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t seconds, nanos;
    TimeUnit unit;
    const char* text;
  } cases[] = {
      {1700000000, 123456789, TimeUnit::Second, "1700000000"},
      {1700000000, 123456789, TimeUnit::Millisecond, "1700000000123"},
      {1700000000, 123456789, TimeUnit::Microsecond, "1700000000123456"},
      {1700000000, 123456789, TimeUnit::Nanosecond, "1700000000123456789"},
      {0, 0, TimeUnit::Nanosecond, "0"},
      {0, 999999999, TimeUnit::Millisecond, "999"},
      {kMax, 999999999, TimeUnit::Second, "9223372036854775807"},
      {kMax, 999999999, TimeUnit::Millisecond, "9223372036854775807999"},
      {kMax, 999999999, TimeUnit::Microsecond, "9223372036854775807999999"},
      {kMax, 999999999, TimeUnit::Nanosecond, "9223372036854775807999999999"},
  };
  for (const Case& c : cases) EXPECT_EQ(clock_text(c.seconds, c.nanos, c.unit), c.text);
}

TEST(LineProtocol, FloatsInPositionalNotation) {
  struct Case {
    double value;
    // A std::string, not a literal, because the 1e100 row builds its text at run time.
    std::string text;
  } cases[] = {
      {5.0, "5"},
      {0.25, "0.25"},
      {1.5e-7, "0.00000015"},
      {1e21, "1000000000000000000000"},
      {1e100, "1" + std::string(100, '0')},  // the shortest digits, then zeros
      {-0.0, "-0"},
      {-1234.5, "-1234.5"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(LineProtocol, NoFieldsGivesNoLine) {
  const Tag tags[] = {{"t", "v"}};
  PointView point{.measurement = "m", .tags = tags};
  // Text already in the output shows whether a refused point writes its measurement or tags before
  // giving up.
  std::string out = "kept";
  EXPECT_FALSE(to_line_protocol(point, std::nullopt, nullptr, out));
  EXPECT_EQ(out, "kept");
}

TEST(LineProtocol, DefaultTagsPrecedeTheOwnTagsInTheirOrder) {
  const Tag tags[] = {{"b", "own"}};
  const Field fields[] = {{"f", FieldValue(int64_t{-3})}};
  PointView point{.measurement = "m", .tags = tags, .fields = fields, .timestamp = -7};
  // Here "b" gives way to the point's own tag and the empty key is dropped. "z" stays ahead of
  // "a", so the defaults are not sorted.
  DefaultTags defaults = {{"z", "1"}, {"b", "default"}, {"", "x"}, {"a", "2"}};
  std::string out;
  ASSERT_TRUE(to_line_protocol(point, TimeUnit::Second, &defaults, out));
  EXPECT_EQ(out, "m,z=1,a=2,b=own f=-3i -7");
}

}  // namespace
}  // namespace ombrix
