/*
 * Converts IPv4 and IPv6 addresses between text and numbers, and tells whether a domain has to be
 * read as IPv4. The IPv4 side splits at dots and reads the parts with parse_ipv4_number, which
 * ends_in_number and parse_ipv4 share. The IPv6 parser walks the text with a position and a piece
 * index, and hands both to parse_embedded_ipv4 for a dotted tail. Both address parsers report bad
 * text as nullopt.
 */
#include "url/ip.h"

#include <string>
#include <utility>
#include <vector>

namespace ombrix::url {
namespace {

// Above every valid part; parsing saturates here instead of overflowing.
constexpr uint64_t kTooLarge = uint64_t{1} << 33;

// The radix test comes last, so 'a' is 10 in hex but -1 in decimal, and '8' is -1 in octal.
int digit_value(char c, int radix) {
  int v = -1;
  if (c >= '0' && c <= '9') {
    v = c - '0';
  } else if (c >= 'a' && c <= 'f') {
    v = c - 'a' + 10;
  } else if (c >= 'A' && c <= 'F') {
    v = c - 'A' + 10;
  }
  return v < radix ? v : -1;
}

// The prefix picks the radix: "0x1F" gives 31, "017" gives 15, and "0x" alone leaves no digits and
// gives 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : text) {
    const int d = digit_value(c, radix);
    if (d < 0) return std::nullopt;
    value = value >= kTooLarge ? kTooLarge : value * radix + d;
  }
  return value;
}

// The result holds at least one part, so callers may use back(): "" gives one empty part, and "1."
// gives "1" and "".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool is_hex(char c) { return digit_value(c, 16) >= 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the dotted IPv4 tail of an IPv6 address into two pieces.
bool parse_embedded_ipv4(std::string_view text, size_t& p, Ipv6Address& address, int& piece) {
  if (piece > 6) return false;
  int numbers_seen = 0;
  while (p < text.size()) {
    if (numbers_seen > 0) {
      if (text[p] != '.' || numbers_seen >= 4) return false;
      ++p;
    }
    if (p >= text.size() || !is_digit(text[p])) return false;
    // -1 means no digit yet, which lets a lone "0" pass while "01" fails on its second digit.
    int value = -1;
    while (p < text.size() && is_digit(text[p])) {
      const int d = text[p] - '0';
      if (value == 0) return false;  // no leading zeros
      value = value < 0 ? d : value * 10 + d;
      if (value > 255) return false;
      ++p;
    }
    // Two numbers share a piece: 1 and then 2 give 0x0102. This relies on the piece being zero
    // before the first.
    address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + value);
    ++numbers_seen;
    if (numbers_seen == 2 || numbers_seen == 4) ++piece;
  }
  return numbers_seen == 4;
}

}  // namespace

bool ends_in_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  // "09" is not valid octal but counts through all_digits; "0x1f" counts through the parse.
  return all_digits || parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view text) {
  std::vector<std::string_view> parts = split_dots(text);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    const std::optional<uint64_t> n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t last = numbers.back();
  // The last number fills the bytes left over. With three parts it must be below 1 << 16, so
  // "192.168.257" becomes 192.168.1.1.
  if (last >= (uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  int piece = 0;
  // Index of the piece after the "::", or -1 while none was seen. The "::" itself takes up one
  // zero piece.
  int compress = -1;
  size_t p = 0;
  if (p < text.size() && text[p] == ':') {
    if (text.size() < 2 || text[1] != ':') return std::nullopt;
    p = 2;
    compress = ++piece;
  }
  while (p < text.size()) {
    if (piece == 8) return std::nullopt;
    if (text[p] == ':') {
      if (compress >= 0) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0;
    int length = 0;
    while (length < 4 && p < text.size() && is_hex(text[p])) {
      value = value * 16 + digit_value(text[p], 16);
      ++p;
      ++length;
    }
    if (p < text.size() && text[p] == '.') {
      if (length == 0) return std::nullopt;
      // These digits were read as hex, so step back and let them be read again as decimal.
      p -= length;
      if (!parse_embedded_ipv4(text, p, address, piece)) return std::nullopt;
      break;
    }
    if (p < text.size() && text[p] == ':') {
      ++p;
      // A single colon can't end the address: "1:" fails, while "1::" still has its second colon
      // to read.
      if (p == text.size()) return std::nullopt;
    } else if (p < text.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress >= 0) {
    // Moves the pieces read after "::" to the end and leaves zeros in the gap. For "::1", compress
    // is 1 and piece is 2, so one swap takes address[1] to address[7].
    int swaps = piece - compress;
    for (int i = 7; i != 0 && swaps > 0; --i, --swaps) std::swap(address[i], address[compress + swaps - 1]);
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  int best_start = -1;
  // Starting at 1 keeps a single zero piece from being shortened, and the strict comparison below
  // keeps the first of equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written one ':', so only a run at the start needs
      // both.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int nibble = (address[i] >> shift) & 0xF;
      // Drops leading zeros but not the last nibble, so a zero piece prints as "0".
      if (leading && nibble == 0 && shift > 0) continue;
      leading = false;
      out += kHexLower[nibble];
    }
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace ombrix::url
