/*
 * Decides whether requests to a host go through an HTTP proxy, and through which. An explicit
 * option settles it; otherwise the host is reduced to scheme, name and port, the scheme picks the
 * environment variable, and the NO_PROXY list can still rule the proxy out. Whichever source
 * supplies the proxy, its text goes through the same parser, which yields one URL with credentials
 * for connecting and one without for messages.
 */
#include "client/proxy.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "url/url.h"

namespace ombrix {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
  return host;
}

// "name", "name:port", "[v6]:port" or a bare IPv6 address.
std::pair<std::string_view, std::optional<uint16_t>> split_port(std::string_view entry) {
  size_t colon = entry.rfind(':');
  bool bracketed = !entry.empty() && entry.front() == '[';
  bool one_colon = colon != std::string_view::npos && entry.find(':') == colon;
  // "db:8086" splits at its single colon and "[::1]:8086" at the colon after the bracket. "::1"
  // has several colons and no bracket, and in "[::1]" the last colon follows another colon, so
  // both come back whole, without a port.
  if (colon == std::string_view::npos || (!bracketed && !one_colon) || (bracketed && entry[colon - 1] != ']')) {
    return {entry, std::nullopt};
  }
  uint16_t port = 0;
  std::string_view digits = entry.substr(colon + 1);
  auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // An empty, partly numeric or too large port, as in "db:", "db:80a" or "db:70000", leaves the
  // entry whole rather than dropping the port. The returned views point into the caller's text.
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return {entry, std::nullopt};
  return {entry.substr(0, colon), port};
}

struct Target {
  bool https = false;
  std::string host;  // serialized: lower case, IPv6 in brackets
  uint16_t port = 0;
};

std::optional<Target> target_of(const std::string& host) {
  auto parsed = url::parse(host);
  // The scheme is tested as well as the parse because "name:port" can parse as a URL whose scheme
  // is the name.
  if (!parsed.ok() || (parsed.value().scheme != "http" && parsed.value().scheme != "https")) {
    // "name:port" without a scheme: a plain connection (see create_endpoint).
    auto [name, port] = split_port(host);
    if (!port) return std::nullopt;
    return Target{false, lower(name), *port};
  }
  const url::Url& u = parsed.value();
  if (!u.host) return std::nullopt;
  bool https = u.scheme == "https";
  return Target{https, *u.host, u.port.value_or(https ? 443 : 80)};
}

// The text is not quoted: it may hold a password.
ClientError invalid_proxy(const std::string& where, const std::string& why) {
  return ClientError(Status::InvalidArg, "Invalid proxy (" + where + "): " + why);
}

bool is_ip_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos ||
         std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

// An http URL; "host:port" alone is taken as http://host:port.
Result<Proxy> parse_proxy(const std::string& text, const std::string& where) {
  // Without the added scheme, the name in "proxy:3128" could be taken for a scheme.
  std::string with_scheme = text.find("://") == std::string::npos ? "http://" + text : text;
  auto parsed = url::parse(with_scheme);
  if (!parsed.ok()) {
    return invalid_proxy(where, std::string("it does not parse as a URL (") + url::error_name(parsed.error()) + ")");
  }
  const url::Url& u = parsed.value();
  if (u.scheme != "http") return invalid_proxy(where, "only http:// proxies are supported");
  if (!u.host || u.host->empty()) return invalid_proxy(where, "it names no host");
  if (u.path != "/" && !u.path.empty()) return invalid_proxy(where, "a proxy URL has no path");
  // The port is written out even when the URL leaves it to the default, because curl would
  // otherwise assume 1080 for a proxy.
  std::string authority = *u.host + ":" + std::to_string(u.port.value_or(80));
  std::string credentials;
  if (!u.username.empty() || !u.password.empty()) {
    // Gives "user:password@", "user@" or ":password@", depending on which parts are present.
    credentials = u.username + (u.password.empty() ? "" : ":" + u.password) + "@";
  }
  return Proxy{"http://" + credentials + authority, "http://" + authority};
}

// The first of the two that is set and not empty, with its name.
struct Variable {
  const char* name;
  std::string value;
};

std::optional<Variable> either_case(const EnvLookup& env, const char* lower_name, const char* upper_name) {
  for (const char* name : {lower_name, upper_name}) {
    // An empty value counts as unset: with http_proxy="" the upper-case HTTP_PROXY still applies.
    // The name is kept so that an error can say which variable was at fault.
    if (auto value = env(name); value && !value->empty()) return Variable{name, std::move(*value)};
  }
  return std::nullopt;
}

}  // namespace

bool no_proxy_matches(std::string_view list, std::string_view host, uint16_t port) {
  std::string name = lower(unbracketed(host));
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = trim(list.substr(0, comma));
    // The list advances before any `continue` below; after the last entry it becomes empty and
    // ends the loop.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry == "*") return true;
    auto [entry_host, entry_port] = split_port(entry);
    // An entry without a port applies to every port of the host.
    if (entry_port && *entry_port != port) continue;
    std::string pattern = lower(unbracketed(entry_host));
    if (!pattern.empty() && pattern.front() == '.') pattern.erase(0, 1);
    // Comes from ",," or a lone dot. An empty pattern is a suffix of any name and would match one
    // written with a trailing dot.
    if (pattern.empty()) continue;
    if (name == pattern) return true;
    if (is_ip_literal(name)) continue;  // an address matches only itself
    // The character before the suffix must be a dot: "example.com" matches "db.example.com" but
    // not "myexample.com".
    if (name.size() > pattern.size() && name.ends_with(pattern) && name[name.size() - pattern.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

Result<std::optional<Proxy>> proxy_for(const std::string& host, const std::optional<ProxyOption>& option,
                                       const EnvLookup& env) {
  if (option) {
    // A given option ends the search here or just below, so neither the proxy variables nor
    // NO_PROXY are read.
    if (!option->url) return std::optional<Proxy>();
    OMBRIX_TRY(Proxy proxy, parse_proxy(*option->url, "the proxy option"));
    return std::optional<Proxy>(std::move(proxy));
  }
  auto target = target_of(host);
  if (!target) return std::optional<Proxy>();  // the host's own check reports it
  const char* lower_name = target->https ? "https_proxy" : "http_proxy";
  const char* upper_name = target->https ? "HTTPS_PROXY" : "HTTP_PROXY";
  auto variable = either_case(env, lower_name, upper_name);
  if (!variable) return std::optional<Proxy>();
  // Tested before the proxy text is parsed, so a malformed variable causes no error for a host
  // that bypasses it.
  if (auto no_proxy = either_case(env, "no_proxy", "NO_PROXY")) {
    if (no_proxy_matches(no_proxy->value, target->host, target->port)) return std::optional<Proxy>();
  }
  OMBRIX_TRY(Proxy proxy, parse_proxy(variable->value, variable->name));
  return std::optional<Proxy>(std::move(proxy));
}

}  // namespace ombrix
