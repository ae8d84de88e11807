/*
 * Percent-encodes and decodes text byte by byte. A table built at compile time holds a mask for
 * each byte value, with one bit per EncodeSet, and append_encoded looks a byte up there to escape
 * or copy it. form_urlencode goes by its own list of kept characters instead of the table.
 */
#include "url/percent.h"

#include <array>
#include <cstdint>

#include "url/url.h"

namespace ombrix::url {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The six sets take bits 0 to 5, which fit in the table's uint8_t entries; a ninth set would not.
constexpr uint8_t bit(EncodeSet set) { return uint8_t{1} << static_cast<int>(set); }

// One bit per set for every byte value.
constexpr std::array<uint8_t, 256> make_sets() {
  std::array<uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  const uint8_t all = bit(EncodeSet::C0Control) | bit(EncodeSet::Fragment) | bit(EncodeSet::Query) |
                      bit(EncodeSet::SpecialQuery) | bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
  const uint8_t from_query =
      bit(EncodeSet::Query) | bit(EncodeSet::SpecialQuery) | bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
  const uint8_t from_path = bit(EncodeSet::Path) | bit(EncodeSet::Userinfo);
  for (int b = 0; b < 0x20; ++b) t[b] |= all;
  // With every byte from 0x7F up in all sets, encoded output is pure ASCII.
  for (int b = 0x7F; b < 0x100; ++b) t[b] |= all;
  add(" \"<>", bit(EncodeSet::Fragment) | from_query);
  // Not in the two query sets, so a backtick stays as it is in a query.
  add("`", bit(EncodeSet::Fragment) | from_path);
  add("#", from_query);
  add("'", bit(EncodeSet::SpecialQuery));
  add("?{}", from_path);
  add("/:;=@[\\]^|", bit(EncodeSet::Userinfo));
  // '%' was added to no set, so escapes already in a URL survive: "%20" does not become "%2520".
  return t;
}

constexpr std::array<uint8_t, 256> kSets = make_sets();

void append_escape(unsigned char byte, std::string& out) {
  out += '%';
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_form_unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

bool in_encode_set(unsigned char byte, EncodeSet set) { return (kSets[byte] & bit(set)) != 0; }

void append_encoded(unsigned char byte, EncodeSet set, std::string& out) {
  if (in_encode_set(byte, set)) {
    append_escape(byte, out);
  } else {
    out += static_cast<char>(byte);
  }
}

void append_encoded(std::string_view text, EncodeSet set, std::string& out) {
  for (char c : text) append_encoded(static_cast<unsigned char>(c), set, out);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The length test comes first, so both digit reads stay in range. "%41" gives "A" and "%zz" is
    // kept. Decoded text is not scanned again: "%2541" gives "%41".
    const int high = i + 2 < text.size() && text[i] == '%' ? hex_value(text[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A real plus has to be escaped because '+' stands for a space: "a b+c" becomes "a+b%2Bc".
    if (is_form_unreserved(byte)) {
      out += c;
    } else if (byte == ' ') {
      out += '+';
    } else {
      append_escape(byte, out);
    }
  }
  return out;
}

}  // namespace ombrix::url
