#include "point/line_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string_view>

namespace ombrix {
namespace {

// Which characters each rule escapes, by byte; a line feed or carriage
// return is written as \n or \r, so no name or tag value can start a line.
struct EscapeTable {
  bool measurement[256] = {};
  bool key[256] = {};
  bool string[256] = {};
  constexpr EscapeTable() {
    for (unsigned char c : {',', ' ', '\\', '\n', '\r'}) measurement[c] = key[c] = true;
    key[static_cast<unsigned char>('=')] = true;
    // Line feeds and carriage returns are not marked for strings, so they stay unescaped between
    // the quotes.
    string[static_cast<unsigned char>('"')] = string[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

// The line is written through a cursor into room made for it beforehand:
// no capacity check per character.
char* put(char* p, std::string_view text) {
  std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

char* put_escaped(char* p, std::string_view text, const bool (&escaped)[256]) {
  for (char c : text) {
    if (escaped[static_cast<unsigned char>(c)]) {
      *p++ = '\\';
      c = c == '\n' ? 'n' : c == '\r' ? 'r' : c;
    }
    *p++ = c;
  }
  return p;
}

template <class Int>
char* put_int(char* p, Int value) {
  return std::to_chars(p, p + 24, value).ptr;
}

// The shortest round-trip digits (from the scientific form) laid out in
// positional notation, padded with zeros: 1e21 is 1 and 21 zeros.
char* put_positional(char* p, double value) {
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* s = buf;
  if (*s == '-') *p++ = *s++;
  const char* e = std::find(s, end, 'e');
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  char digits[24];
  size_t count = 0;
  for (; s != e; ++s) {
    if (*s != '.') digits[count++] = *s;
  }
  // The value is 0.digits times ten to the power of `point`.
  const int point = exponent + 1;
  if (point <= 0) {
    p = put(p, "0.");
    p = std::fill_n(p, -point, '0');
    return put(p, {digits, count});
  }
  if (static_cast<size_t>(point) >= count) {
    p = put(p, {digits, count});
    return std::fill_n(p, static_cast<size_t>(point) - count, '0');
  }
  p = put(p, {digits, static_cast<size_t>(point)});
  *p++ = '.';
  return put(p, {digits + point, count - static_cast<size_t>(point)});
}

char* put_float(char* p, double value) {
  if (std::isnan(value)) return put(p, "NaN");
  if (std::isinf(value)) return put(p, value < 0 ? "-inf" : "inf");
  // Below 10^15 the shortest form, when positional, has the digits wanted;
  // above, it would spell out the exact integer instead of padding with zeros.
  if (std::fabs(value) < 1e15) {
    char* end = std::to_chars(p, p + 32, value).ptr;
    if (std::find(p, end, 'e') == end) return end;
  }
  return put_positional(p, value);
}

// Room for a float's text: 17 digits with up to 6 zeros after the point, or
// the longest (a subnormal, or a value near the largest double).
size_t float_room(double value) {
  const double magnitude = std::fabs(value);
  return magnitude == 0 || (magnitude >= 1e-6 && magnitude < 1e17) ? 32 : 340;
}

char* put_u128(char* p, unsigned __int128 value) {
  char buf[40];
  char* s = buf + sizeof buf;
  do {
    *--s = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  return put(p, {s, static_cast<size_t>(buf + sizeof buf - s)});
}

char* put_clock_time(char* p, int64_t seconds, int64_t nanos, TimeUnit unit) {
  using u128 = unsigned __int128;
  const u128 s = static_cast<u128>(seconds);
  const u128 n = static_cast<u128>(nanos);
  switch (unit) {
    case TimeUnit::Second:
      return put_u128(p, s);
    case TimeUnit::Millisecond:
      return put_u128(p, s * 1000 + n / 1000000);
    case TimeUnit::Microsecond:
      return put_u128(p, s * 1000000 + n / 1000);
    case TimeUnit::Nanosecond:
      return put_u128(p, s * 1000000000 + n);
  }
  return p;
}

char* put_now(char* p, TimeUnit unit) {
  std::timespec now{};
  if (std::timespec_get(&now, TIME_UTC) != TIME_UTC || now.tv_sec < 0) now = {};
  return put_clock_time(p, now.tv_sec, now.tv_nsec, unit);
}

char* put_field_value(char* p, const FieldValue& value) {
  switch (kind_of(value)) {
    case FieldKind::Float:
      return put_float(p, std::get<double>(value));
    case FieldKind::Integer:
      p = put_int(p, std::get<int64_t>(value));
      *p++ = 'i';
      return p;
    case FieldKind::UInteger:
      p = put_int(p, std::get<uint64_t>(value));
      *p++ = 'u';
      return p;
    case FieldKind::String:
      *p++ = '"';
      p = put_escaped(p, std::get<std::string_view>(value), kEscape.string);
      *p++ = '"';
      return p;
    case FieldKind::Boolean:
      return put(p, std::get<bool>(value) ? "true" : "false");
  }
  return p;
}

size_t field_room(const FieldValue& value) {
  switch (kind_of(value)) {
    case FieldKind::Float:
      return float_room(std::get<double>(value));
    case FieldKind::String:
      return 2 + 2 * std::get<std::string_view>(value).size();
    default:
      return 24;
  }
}

char* put_tag(char* p, std::string_view key, std::string_view value) {
  *p++ = ',';
  p = put_escaped(p, key, kEscape.key);
  *p++ = '=';
  return put_escaped(p, value, kEscape.key);
}

bool has_tag(const PointView& point, std::string_view key) {
  auto it = std::lower_bound(point.tags.begin(), point.tags.end(), key,
                             [](const Tag& tag, std::string_view k) { return tag.key < k; });
  return it != point.tags.end() && it->key == key;
}

// Every character escaped at most doubles.
size_t line_room(const PointView& point, const DefaultTags* default_tags) {
  size_t room = 2 * point.measurement.size() + 48;  // and the timestamp
  if (default_tags != nullptr) {
    for (const auto& [key, value] : *default_tags) room += 2 + 2 * (key.size() + value.size());
  }
  for (const auto& [key, value] : point.tags) room += 2 + 2 * (key.size() + value.size());
  for (const auto& [key, value] : point.fields) room += 2 + 2 * key.size() + field_room(value);
  return room;
}

}  // namespace

void append_float(std::string& out, double value) {
  const size_t at = out.size();
  out.resize(at + float_room(value));
  out.resize(static_cast<size_t>(put_float(out.data() + at, value) - out.data()));
}

void append_clock_time(std::string& out, int64_t seconds, int64_t nanos, TimeUnit unit) {
  const size_t at = out.size();
  out.resize(at + 40);
  out.resize(static_cast<size_t>(put_clock_time(out.data() + at, seconds, nanos, unit) - out.data()));
}

bool to_line_protocol(const PointView& point, std::optional<TimeUnit> precision, const DefaultTags* default_tags,
                      std::string& out) {
  if (point.fields.empty()) return false;
  const size_t at = out.size();
  out.resize(at + line_room(point, default_tags));
  char* p = put_escaped(out.data() + at, point.measurement, kEscape.measurement);

  if (default_tags != nullptr) {
    for (const auto& [key, value] : *default_tags) {
      if (!key.empty() && !has_tag(point, key)) p = put_tag(p, key, value);
    }
  }
  for (const auto& [key, value] : point.tags) {
    if (!key.empty()) p = put_tag(p, key, value);
  }

  char separator = ' ';
  for (const auto& [key, value] : point.fields) {
    *p++ = separator;
    separator = ',';
    p = put_escaped(p, key, kEscape.key);
    *p++ = '=';
    p = put_field_value(p, value);
  }

  *p++ = ' ';
  p = point.timestamp ? put_int(p, *point.timestamp) : put_now(p, precision.value_or(TimeUnit::Nanosecond));
  out.resize(static_cast<size_t>(p - out.data()));
  return true;
}

}  // namespace ombrix
