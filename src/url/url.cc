/*
 * Turns a Url back into text, appends form pairs to its query and names the parse errors. For
 * host, port, query and fragment, href goes by whether the optional is set, not by whether it is
 * empty, so a "?" with nothing after it survives.
 */
#include "url/url.h"

namespace ombrix::url {

const char* error_name(ParseError error) {
  switch (error) {
    case ParseError::EmptyHost:
      return "EmptyHost";
    case ParseError::IdnaError:
      return "IdnaError";
    case ParseError::InvalidPort:
      return "InvalidPort";
    case ParseError::InvalidIpv4Address:
      return "InvalidIpv4Address";
    case ParseError::InvalidIpv6Address:
      return "InvalidIpv6Address";
    case ParseError::InvalidDomainCharacter:
      return "InvalidDomainCharacter";
    case ParseError::RelativeUrlWithoutBase:
      return "RelativeUrlWithoutBase";
    case ParseError::RelativeUrlWithCannotBeABaseBase:
      return "RelativeUrlWithCannotBeABaseBase";
    case ParseError::SetHostOnCannotBeABaseUrl:
      return "SetHostOnCannotBeABaseUrl";
    case ParseError::Overflow:
      return "Overflow";
  }
  // Reached only by a value that is none of the enumerators.
  return "Unknown";
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    // Credentials are written only when there is a host. A password without a username gives
    // ":p@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
    // Without "/." a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

void append_query_pairs(Url& url, const FormPairs& pairs) {
  // Returns before emplace(), so an empty list doesn't give the URL a bare "?".
  if (pairs.empty()) return;
  std::string& query = url.query ? *url.query : url.query.emplace();
  for (const auto& [name, value] : pairs) {
    // A query that is present but empty gets no leading '&'. Adding ("b", "x y") to "a=1" gives
    // "a=1&b=x+y".
    if (!query.empty()) query += '&';
    query += form_urlencode(name);
    query += '=';
    query += form_urlencode(value);
  }
}

}  // namespace ombrix::url
