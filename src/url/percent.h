// Percent-encoding and -decoding with the URL standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace ombrix::url {

// Each set contains the one before it, except SpecialQuery and Fragment,
// which extend Query and C0Control.
enum class EncodeSet : unsigned char { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_encode_set(unsigned char byte, EncodeSet set);

// Appends one byte, encoded when the set contains it. Input is UTF-8, so
// encoding byte by byte equals encoding its code points.
void append_encoded(unsigned char byte, EncodeSet set, std::string& out);
void append_encoded(std::string_view text, EncodeSet set, std::string& out);

// Decodes each "%" followed by two hex digits; anything else is kept.
std::string percent_decode(std::string_view text);

}  // namespace ombrix::url
