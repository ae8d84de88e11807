/*
 * Decodes points from one text holding all strings back to back and an array of doubles holding
 * their lengths, the counts and the values. A reset binds the input, then each next() moves two
 * cursors forward together, slot_ through the doubles and unit_ through the text. ASCII text is
 * viewed in place, while UTF-16 text is converted piece by piece into converted_, and the views
 * point there. The first bad slot stops decoding until another reset.
 */
#include "point/encoded_points.h"

#include <cstdint>
#include <cstring>

namespace ombrix {
namespace {

// 2^53 - 1, the largest integer up to which a double holds every whole number exactly.
constexpr double kMaxSafe = 9007199254740991.0;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// As JavaScript's own UTF-8 conversion: a lone surrogate becomes U+FFFD.
void append_utf16(std::string& out, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair and steps over its second half: D83D DE00 gives 0x10000 + (0x3D <<
      // 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    append_utf8(out, c);
  }
}

// Reads the slot's eight bytes as an integer, which carries 64-bit values that a double could not
// hold as a number.
template <class Int>
Int bits_of(double slot) {
  Int out;
  static_assert(sizeof out == sizeof slot);
  std::memcpy(&out, &slot, sizeof out);
  return out;
}

// Without a call into libm: a cast is exact for a whole number in range.
bool is_safe_integer(double v) {
  // The range test comes first because casting a double outside int64_t's range is undefined; NaN
  // fails it too.
  return v >= -kMaxSafe && v <= kMaxSafe && static_cast<double>(static_cast<int64_t>(v)) == v;
}

}  // namespace

void EncodedPoints::start(std::span<const double> slots) {
  slots_ = slots;
  slot_ = 0;
  unit_ = 0;
  malformed_ = false;
  // Views handed out for the previous UTF-16 input end here, since the next conversion writes over
  // their bytes.
  converted_.clear();
}

void EncodedPoints::reset(std::string_view ascii, std::span<const double> slots) {
  start(slots);
  wide_ = false;
  ascii_ = ascii;
}

void EncodedPoints::reset(std::u16string_view utf16, std::span<const double> slots) {
  start(slots);
  wide_ = true;
  utf16_ = utf16;
  // Every unit makes at most three bytes: the views into it never move.
  converted_.reserve(3 * utf16.size());
}

inline bool EncodedPoints::take_number(double& out) {
  if (slot_ >= slots_.size()) return false;
  out = slots_[slot_++];
  return true;
}

inline bool EncodedPoints::take_count(size_t& out, size_t limit) {
  if (slot_ >= slots_.size()) return false;
  const double v = slots_[slot_++];
  // Written as a negation so that NaN is refused as well, before the cast.
  if (!(v >= 0 && v <= static_cast<double>(limit))) return false;
  out = static_cast<size_t>(v);
  // Refuses fractions: 2.5 casts to 2, which no longer equals the slot.
  return static_cast<double>(out) == v;
}

std::string_view EncodedPoints::convert(size_t length) {
  const size_t at = converted_.size();
  // Each text is converted on its own, so a surrogate pair split between two texts becomes two
  // U+FFFD.
  append_utf16(converted_, utf16_.substr(unit_, length));
  return std::string_view(converted_).substr(at);
}

inline bool EncodedPoints::take_text(std::string_view& out) {
  size_t length = 0;
  // Lengths count units of the input, not UTF-8 bytes. The limit is what remains of the text, so
  // unit_ never passes its end and the subtraction cannot wrap.
  if (!take_count(length, (wide_ ? utf16_.size() : ascii_.size()) - unit_)) return false;
  out = wide_ ? convert(length) : std::string_view(ascii_.data() + unit_, length);
  unit_ += length;
  return true;
}

// A field takes three slots: key length, kind, value. An integer comes either as a plain number,
// which must be whole and within kMaxSafe, or with kBitsFlag added to its kind, as raw bits.
bool EncodedPoints::take_field(Field& out) {
  double kind = 0;
  double value = 0;
  if (!take_text(out.key) || !take_number(kind) || !take_number(value)) return false;
  switch (static_cast<int>(kind)) {
    case static_cast<int>(FieldKind::Float):
      out.value.emplace<double>(value);
      return true;
    case static_cast<int>(FieldKind::Integer):
      if (!is_safe_integer(value)) return false;
      out.value.emplace<int64_t>(static_cast<int64_t>(value));
      return true;
    case static_cast<int>(FieldKind::Integer) + kBitsFlag:
      out.value.emplace<int64_t>(bits_of<int64_t>(value));
      return true;
    case static_cast<int>(FieldKind::UInteger):
      if (!is_safe_integer(value) || value < 0) return false;
      out.value.emplace<uint64_t>(static_cast<uint64_t>(value));
      return true;
    case static_cast<int>(FieldKind::UInteger) + kBitsFlag:
      out.value.emplace<uint64_t>(bits_of<uint64_t>(value));
      return true;
    case static_cast<int>(FieldKind::String): {
      // Steps back so that take_text reads the same slot again, this time as a checked length.
      --slot_;  // the value slot is the text's length
      std::string_view text;
      if (!take_text(text)) return false;
      out.value.emplace<std::string_view>(text);
      return true;
    }
    case static_cast<int>(FieldKind::Boolean):
      out.value.emplace<bool>(value != 0);
      return true;
    default:
      return false;
  }
}

bool EncodedPoints::take_timestamp(std::optional<int64_t>& out) {
  double code = 0;
  double value = 0;
  // Both slots are consumed even when code 0 says there is no timestamp, which keeps slot_ aligned
  // with the next point.
  if (!take_number(code) || !take_number(value)) return false;
  if (code == 0) {
    out.reset();
  } else if (code == kTimestamp && is_safe_integer(value)) {
    out = static_cast<int64_t>(value);
  } else if (code == kTimestamp + kBitsFlag) {
    out = bits_of<int64_t>(value);
  } else {
    return false;
  }
  return true;
}

bool EncodedPoints::next(PointView& point) {
  // False means either the end of the slots or malformed input; malformed_ tells the two apart.
  if (malformed_ || slot_ == slots_.size()) return false;
  tags_.clear();
  fields_.clear();
  size_t count = 0;
  // The slot total is only a coarse limit on the count: a count too large for the data fails in
  // the loop once the slots run out.
  bool ok = take_text(point.measurement) && take_count(count, slots_.size());
  for (size_t i = 0; ok && i < count; ++i) {
    Tag& tag = tags_.emplace_back();
    ok = take_text(tag.key) && take_text(tag.value);
  }
  ok = ok && take_count(count, slots_.size());
  for (size_t i = 0; ok && i < count; ++i) ok = take_field(fields_.emplace_back());
  ok = ok && take_timestamp(point.timestamp);
  if (!ok) {
    // Stays set because the cursors now stand in the middle of a point, where further reads would
    // take values for lengths.
    malformed_ = true;
    return false;
  }
  point.tags = tags_;
  point.fields = fields_;
  return true;
}

}  // namespace ombrix
