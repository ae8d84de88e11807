// Domain to ASCII: UTS #46 processing as URLs use it (non-transitional,
// bidi and joiner checks, no STD3 rules, no hyphen or DNS length checks).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrix::url {

// The ASCII form of a UTF-8 domain, or nullopt when it is not a valid IDN.
std::optional<std::string> domain_to_ascii(std::string_view domain);

}  // namespace ombrix::url
