/*
 * Turns the host of a URL into its serialized form by one of three routes. A leading bracket means
 * IPv6, special or not. Any other non-special host is checked and percent-encoded, while a special
 * one is percent-decoded, mapped to ASCII, checked, and read as IPv4 if it ends in a number. The
 * check comes after decoding, so an escaped delimiter such as "%2F" is refused too.
 */
#include "url/host.h"

#include "url/idna.h"
#include "url/ip.h"
#include "url/percent.h"

namespace ombrix::url {
namespace {

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A '%' that is still there after decoding, as "%25" leaves one, is refused; an opaque host may
// keep its escapes.
bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

template <class Pred>
bool contains(std::string_view text, Pred pred) {
  for (char c : text) {
    if (pred(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

Result<std::string> parse_opaque_host(std::string_view input) {
  if (contains(input, is_forbidden_host)) return ParseError::InvalidDomainCharacter;
  std::string out;
  append_encoded(input, EncodeSet::C0Control, out);
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return ParseError::InvalidIpv6Address;
    const std::optional<Ipv6Address> address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return ParseError::InvalidIpv6Address;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (!special) return parse_opaque_host(input);
  const std::optional<std::string> ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ParseError::IdnaError;
  if (contains(*ascii, is_forbidden_domain)) return ParseError::InvalidDomainCharacter;
  // From here there is no way back to a domain name: a failed IPv4 parse is an error.
  if (ends_in_number(*ascii)) {
    const std::optional<uint32_t> address = parse_ipv4(*ascii);
    if (!address) return ParseError::InvalidIpv4Address;
    return serialize_ipv4(*address);
  }
  return *ascii;
}

}  // namespace ombrix::url
