// A URL parser after the WHATWG URL standard (absolute URLs, no base), and
// its application/x-www-form-urlencoded serializer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ombrix::url {

// The parser's error kinds; error_name gives the names printed to users.
enum class ParseError {
  EmptyHost,
  IdnaError,
  InvalidPort,
  InvalidIpv4Address,
  InvalidIpv6Address,
  InvalidDomainCharacter,
  RelativeUrlWithoutBase,
  RelativeUrlWithCannotBeABaseBase,
  SetHostOnCannotBeABaseUrl,
  Overflow,
};
const char* error_name(ParseError error);

template <class T>
using Result = base::Result<T, ParseError>;

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<std::string> host;  // serialized host (domain, IPv4, [IPv6])
  std::optional<uint16_t> port;     // absent when default for the scheme
  std::string path;                 // serialized path (opaque or "/..." segments)
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  std::string href() const;  // the serialized URL
};

// Input is UTF-8; the href of a parsed URL is always ASCII.
Result<Url> parse(std::string_view input);

using FormPairs = std::vector<std::pair<std::string, std::string>>;
// application/x-www-form-urlencoded: space as '+', all but ALPHA / DIGIT /
// "*-._" percent-encoded.
std::string form_urlencode(std::string_view text);
// Appends the pairs to the URL's query, after "&" when it already has one.
void append_query_pairs(Url& url, const FormPairs& pairs);

}  // namespace ombrix::url
