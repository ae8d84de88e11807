// The HTTP proxy of a client, decided once for both transports: the `proxy`
// option, or else the environment (HTTPS_PROXY for an https server,
// HTTP_PROXY for an http one, NO_PROXY; each in either case, the lower-case
// one first). Both transports reach the server through it by CONNECT.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/result.h"

namespace ombrix {

// The `proxy` option: a URL, or `false` (no proxy, whatever the environment).
struct ProxyOption {
  std::optional<std::string> url;  // absent: false
};

struct Proxy {
  std::string url;    // "http://[user[:password]@]host:port", as both transports take it
  std::string label;  // "http://host:port": names it in messages, never its credentials
};

// A variable of the environment, by name; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy for requests to `host` (the client's host argument); none when
// the option is false, the environment names none, or NO_PROXY matches.
Result<std::optional<Proxy>> proxy_for(const std::string& host, const std::optional<ProxyOption>& option,
                                       const EnvLookup& env);

// A NO_PROXY list: "*", or comma-separated names (a name matches itself and
// its subdomains; a leading dot is ignored) and IP addresses, each with an
// optional ":port"; case-insensitive.
bool no_proxy_matches(std::string_view list, std::string_view host, uint16_t port);

}  // namespace ombrix
