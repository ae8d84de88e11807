// The text of a 128- or 256-bit decimal: its unscaled integer in decimal
// digits, with the point placed by the scale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::convert {

// The unscaled value as two's complement little-endian 64-bit words.
std::string signed_words_text(std::vector<uint64_t> words, int32_t scale);

}  // namespace ombrix::convert
