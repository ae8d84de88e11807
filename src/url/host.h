// Host parsing: the text between the authority's "@" and its port.
#pragma once

#include <string>
#include <string_view>

#include "url/url.h"

namespace ombrix::url {

// The serialized host: a domain (ASCII, lower case), a dotted IPv4 address,
// "[" IPv6 "]", or for non-special schemes a percent-encoded opaque host.
Result<std::string> parse_host(std::string_view input, bool special);

}  // namespace ombrix::url
