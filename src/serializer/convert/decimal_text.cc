/*
 * Turns a wide two's complement integer into decimal text: take off the sign, divide the magnitude
 * into digits, then place the point or zeros the scale asks for. signed_words_text runs these
 * steps in that order. All work is on integers and strings, so no digit is lost to rounding.
 */
#include "serializer/convert/decimal_text.h"

namespace ombrix::convert {

namespace {

// Decimal digits of a non-negative integer held as little-endian 64-bit words.
std::string magnitude_digits(std::vector<uint64_t> words) {
  // The largest power of ten that fits 64 bits, so one division yields 19 digits.
  constexpr uint64_t kChunk = 10000000000000000000ull;  // 10^19
  std::vector<uint64_t> chunks;                         // least significant first
  auto is_zero = [&] {
    for (uint64_t w : words) {
      if (w != 0) return false;
    }
    return true;
  };
  while (!is_zero()) {
    unsigned __int128 rest = 0;
    // Long division from the top word; rest stays below kChunk, so the quotient fits 64 bits.
    for (size_t k = words.size(); k-- > 0;) {
      const unsigned __int128 current = (rest << 64) | words[k];
      words[k] = static_cast<uint64_t>(current / kChunk);
      rest = current % kChunk;
    }
    chunks.push_back(static_cast<uint64_t>(rest));
  }
  if (chunks.empty()) return "0";
  std::string out = std::to_string(chunks.back());
  // Lower chunks keep their leading zeros: {5, 1} reads as 1, eighteen zeros, 5.
  for (size_t k = chunks.size() - 1; k-- > 0;) {
    std::string part = std::to_string(chunks[k]);
    out.append(19 - part.size(), '0');
    out += part;
  }
  return out;
}

// The decimal text of an unscaled integer with the point placed by scale.
std::string decimal_text(bool negative, std::string digits, int32_t scale) {
  std::string out = negative ? "-" : "";
  if (scale > 0) {
    const size_t s = static_cast<size_t>(scale);
    // Digits 5 with scale 3 give 0.005; 12345 with scale 2 gives 123.45.
    if (digits.size() <= s) {
      out += "0.";
      out.append(s - digits.size(), '0');
      out += digits;
    } else {
      out.append(digits, 0, digits.size() - s);
      out += '.';
      out.append(digits, digits.size() - s, s);
    }
  } else {
    out += digits;
    if (scale < 0 && digits != "0") out.append(static_cast<size_t>(-static_cast<int64_t>(scale)), '0');
  }
  return out;
}

}  // namespace

// Two's complement words to sign and magnitude.
std::string signed_words_text(std::vector<uint64_t> words, int32_t scale) {
  // words must not be empty.
  const bool negative = (words.back() >> 63) != 0;
  if (negative) {
    bool carry = true;
    // The carry passes on only from words that become zero.
    for (uint64_t& w : words) {
      w = ~w + (carry ? 1 : 0);
      carry = carry && w == 0;
    }
  }
  return decimal_text(negative, magnitude_digits(std::move(words)), scale);
}

}  // namespace ombrix::convert
