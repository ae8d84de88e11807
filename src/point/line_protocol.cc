#include "point/line_protocol.h"

#include <algorithm>
#include <charconv>
#include <cmath>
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
    string[static_cast<unsigned char>('"')] = string[static_cast<unsigned char>('\\')] = true;
  }
};
constexpr EscapeTable kEscape;

void append_escaped(std::string& out, std::string_view text, const bool (&escaped)[256]) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p != end) {
    const char* run = p;
    while (p != end && !escaped[static_cast<unsigned char>(*p)]) ++p;
    out.append(run, p);
    if (p == end) break;
    out.push_back('\\');
    out.push_back(*p == '\n' ? 'n' : *p == '\r' ? 'r' : *p);
    ++p;
  }
}

void append_string_value(std::string& out, std::string_view text) {
  out.push_back('"');
  append_escaped(out, text, kEscape.string);
  out.push_back('"');
}

template <class Int>
void append_int(std::string& out, Int value) {
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

// The shortest round-trip digits (from the scientific form) laid out in
// positional notation, padded with zeros: 1e21 is 1 and 21 zeros.
void append_positional(std::string& out, double value) {
  char buf[32];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* p = buf;
  if (*p == '-') out.push_back(*p++);
  const char* e = std::find(p, end, 'e');
  int exponent = 0;
  std::from_chars(e + 1 + (e[1] == '+'), end, exponent);
  char digits[24];
  size_t count = 0;
  for (; p != e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  // The value is 0.digits times ten to the power of `point`.
  const int point = exponent + 1;
  if (point <= 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-point), '0');
    out.append(digits, count);
  } else if (static_cast<size_t>(point) >= count) {
    out.append(digits, count);
    out.append(static_cast<size_t>(point) - count, '0');
  } else {
    out.append(digits, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits + point, count - static_cast<size_t>(point));
  }
}

void append_u128(std::string& out, unsigned __int128 value) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  } while (value != 0);
  out.append(p, buf + sizeof buf);
}

void append_field_value(std::string& out, const FieldValue& value) {
  switch (kind_of(value)) {
    case FieldKind::Float:
      append_float(out, std::get<double>(value));
      break;
    case FieldKind::Integer:
      append_int(out, std::get<int64_t>(value));
      out.push_back('i');
      break;
    case FieldKind::UInteger:
      append_int(out, std::get<uint64_t>(value));
      out.push_back('u');
      break;
    case FieldKind::String:
      append_string_value(out, std::get<std::string_view>(value));
      break;
    case FieldKind::Boolean:
      out.append(std::get<bool>(value) ? "true" : "false");
      break;
  }
}

void append_tag(std::string& out, std::string_view key, std::string_view value) {
  out.push_back(',');
  append_escaped(out, key, kEscape.key);
  out.push_back('=');
  append_escaped(out, value, kEscape.key);
}

bool has_tag(const PointView& point, std::string_view key) {
  auto it = std::lower_bound(point.tags.begin(), point.tags.end(), key,
                             [](const Tag& tag, std::string_view k) { return tag.key < k; });
  return it != point.tags.end() && it->key == key;
}

void append_now(std::string& out, TimeUnit unit) {
  std::timespec now{};
  if (std::timespec_get(&now, TIME_UTC) != TIME_UTC || now.tv_sec < 0) now = {};
  append_clock_time(out, now.tv_sec, now.tv_nsec, unit);
}

}  // namespace

void append_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
  } else {
    append_positional(out, value);
  }
}

void append_clock_time(std::string& out, int64_t seconds, int64_t nanos, TimeUnit unit) {
  using u128 = unsigned __int128;
  const u128 s = static_cast<u128>(seconds);
  const u128 n = static_cast<u128>(nanos);
  switch (unit) {
    case TimeUnit::Second:
      append_u128(out, s);
      break;
    case TimeUnit::Millisecond:
      append_u128(out, s * 1000 + n / 1000000);
      break;
    case TimeUnit::Microsecond:
      append_u128(out, s * 1000000 + n / 1000);
      break;
    case TimeUnit::Nanosecond:
      append_u128(out, s * 1000000000 + n);
      break;
  }
}

bool to_line_protocol(const PointView& point, std::optional<TimeUnit> precision, const DefaultTags* default_tags,
                      std::string& out) {
  if (point.fields.empty()) return false;
  append_escaped(out, point.measurement, kEscape.measurement);

  if (default_tags != nullptr) {
    for (const auto& [key, value] : *default_tags) {
      if (!key.empty() && !has_tag(point, key)) append_tag(out, key, value);
    }
  }
  for (const auto& [key, value] : point.tags) {
    if (!key.empty()) append_tag(out, key, value);
  }

  char separator = ' ';
  for (const auto& [key, value] : point.fields) {
    out.push_back(separator);
    separator = ',';
    append_escaped(out, key, kEscape.key);
    out.push_back('=');
    append_field_value(out, value);
  }

  out.push_back(' ');
  if (point.timestamp) {
    append_int(out, *point.timestamp);
  } else {
    append_now(out, precision.value_or(TimeUnit::Nanosecond));
  }
  return true;
}

}  // namespace ombrix
