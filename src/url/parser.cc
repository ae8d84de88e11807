// The basic URL parser's state machine, for absolute URLs without a base.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "url/host.h"
#include "url/percent.h"
#include "url/url.h"

namespace ombrix::url {
namespace {

// Lies outside 0 to 255, the values at() gives for real bytes, so it can't be mistaken for input.
constexpr int kEof = -1;

// Names the handler that reads the next character; step() maps the state to that method.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// For these schemes a backslash acts as a slash, and a port equal to the default is left out of
// the result.
struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> default_port;
};
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

// Points into the static table, so the parser can keep the pointer. The comparison is exact, so
// the scheme must already be lower case.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); }
// The cast matters where char is signed: a UTF-8 byte of 0x80 or above would be negative and pass
// as a control.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// `lower` must already be lower case; only `a` is folded.
bool equals_ignore_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (to_lower(static_cast<unsigned char>(a[i])) != lower[i]) return false;
  }
  return true;
}

// '%' is in no encode set, so "%2e" reaches this test as it was typed, and the escaped spellings
// have to be matched too.
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") || equals_ignore_case(s, "%2e%2e");
}
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }

// Strips leading and trailing C0 controls and spaces, and removes every tab and newline.
std::string preprocess(std::string_view input) {
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  std::string out;
  out.reserve(input.size());
  for (char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

// Reads the input a character at a time, with state_ choosing the handler and p_ the position.
// Handlers collect text in buffer_ and store it in url_ or segments_ once they see its end. A
// handler that wants the current character read again in the next state does --p_, which cancels
// the ++p_ in run(). An object serves one run, since finish() moves url_ out.
class Parser {
 public:
  explicit Parser(std::string input) : in_(std::move(input)) {}

  Result<Url> run() {
    for (;;) {
      // The end of input goes to the handlers too, as kEof. One that steps back from it leaves p_
      // below the size, so the loop goes on and the next state also sees kEof.
      OMBRIX_RETURN_NOT_OK(step(at(p_)));
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
      ++p_;
    }
    return finish();
  }

 private:
  // The unsigned cast keeps byte 0xFF from turning into -1, which is kEof.
  int at(std::ptrdiff_t i) const {
    return i >= 0 && i < static_cast<std::ptrdiff_t>(in_.size()) ? static_cast<unsigned char>(in_[i]) : kEof;
  }
  bool special() const { return special_ != nullptr; }
  // The characters that end an authority, host or port.
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  Result<void> step(int c) {
    switch (state_) {
      case State::SchemeStart:
        return scheme_start(c);
      case State::Scheme:
        return scheme(c);
      case State::SpecialAuthoritySlashes:
        return special_authority_slashes(c);
      case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes(c);
      case State::PathOrAuthority:
        return path_or_authority(c);
      case State::Authority:
        return authority(c);
      case State::Host:
        return host(c);
      case State::Port:
        return port(c);
      case State::File:
        return file(c);
      case State::FileSlash:
        return file_slash(c);
      case State::FileHost:
        return file_host(c);
      case State::PathStart:
        return path_start(c);
      case State::Path:
        return path(c);
      case State::OpaquePath:
        return opaque_path(c);
      case State::Query:
        return query(c);
      case State::Fragment:
        return fragment(c);
    }
    return {};
  }

  Result<void> scheme_start(int c) {
    // Without a base, anything but a scheme is a relative URL.
    if (!is_alpha(c)) return ParseError::RelativeUrlWithoutBase;
    buffer_ += to_lower(c);
    state_ = State::Scheme;
    return {};
  }

  Result<void> scheme(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += to_lower(c);
      return {};
    }
    if (c != ':') return ParseError::RelativeUrlWithoutBase;
    url_.scheme = std::move(buffer_);
    // A moved-from string has an unspecified value, and the next states need an empty buffer.
    buffer_.clear();
    special_ = find_special(url_.scheme);
    if (url_.scheme == "file") {
      state_ = State::File;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (at(p_ + 1) == '/') {
      state_ = State::PathOrAuthority;
      ++p_;
    } else {
      opaque_ = true;
      state_ = State::OpaquePath;
    }
    return {};
  }

  Result<void> special_authority_slashes(int c) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    if (c == '/' && at(p_ + 1) == '/') {
      ++p_;
    } else {
      --p_;
    }
    return {};
  }

  Result<void> special_authority_ignore_slashes(int c) {
    if (c != '/' && c != '\\') {
      state_ = State::Authority;
      --p_;
    }
    return {};
  }

  // A slash moves on to `next`; anything else starts the path and is read
  // again there.
  Result<void> slash_or_path(bool slash, State next) {
    if (slash) {
      state_ = next;
    } else {
      state_ = State::Path;
      --p_;
    }
    return {};
  }

  Result<void> path_or_authority(int c) { return slash_or_path(c == '/', State::Authority); }

  // Reads ahead for an '@', since only that tells credentials from a host. Text before an '@' goes
  // to the username and password; whatever follows the last one is handed back for host() to read.
  Result<void> authority(int c) {
    if (c == '@') {
      // The earlier '@' turns out to belong to the credentials: "a@b@h" gives the username
      // "a%40b".
      if (at_sign_seen_) buffer_.insert(0, "%40");
      at_sign_seen_ = true;
      for (char b : buffer_) {
        // Only the first ':' separates. Later ones are encoded, so "u:p:q@" gives the password
        // "p%3Aq".
        if (b == ':' && !password_token_seen_) {
          password_token_seen_ = true;
          continue;
        }
        append_encoded(static_cast<unsigned char>(b), EncodeSet::Userinfo,
                       password_token_seen_ ? url_.password : url_.username);
      }
      buffer_.clear();
    } else if (ends_authority(c)) {
      if (at_sign_seen_ && buffer_.empty()) return ParseError::EmptyHost;
      p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::Host;
    } else {
      buffer_ += static_cast<char>(c);
    }
    return {};
  }

  Result<void> set_host() {
    OMBRIX_TRY(std::string host, parse_host(buffer_, special()));
    url_.host = std::move(host);
    buffer_.clear();
    return {};
  }

  Result<void> host(int c) {
    // Within brackets a colon belongs to an IPv6 address: in "[::1]:80" only the last one starts
    // the port.
    if (c == ':' && !inside_brackets_) {
      if (buffer_.empty()) return ParseError::EmptyHost;
      state_ = State::Port;
      return set_host();
    }
    if (ends_authority(c)) {
      --p_;
      // Only special schemes are stopped here; for the others an empty buffer goes on to
      // parse_host.
      if (special() && buffer_.empty()) return ParseError::EmptyHost;
      state_ = State::PathStart;
      return set_host();
    }
    if (c == '[') inside_brackets_ = true;
    if (c == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(c);
    return {};
  }

  Result<void> port(int c) {
    if (is_digit(c)) {
      // Saturates just above the largest port, however many digits follow.
      port_ = std::min<uint32_t>(port_ * 10 + (c - '0'), 65536);
      port_digits_ = true;
      return {};
    }
    if (!ends_authority(c)) return ParseError::InvalidPort;
    if (port_digits_) {
      if (port_ > 65535) return ParseError::InvalidPort;
      if (port_ != special_default_port()) url_.port = static_cast<uint16_t>(port_);
    }
    state_ = State::PathStart;
    --p_;
    return {};
  }

  std::optional<uint32_t> special_default_port() const {
    if (!special() || !special_->default_port) return std::nullopt;
    return *special_->default_port;
  }

  Result<void> file(int c) {
    url_.host = "";
    return slash_or_path(c == '/' || c == '\\', State::FileSlash);
  }

  Result<void> file_slash(int c) { return slash_or_path(c == '/' || c == '\\', State::FileHost); }

  Result<void> file_host(int c) {
    if (c != kEof && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += static_cast<char>(c);
      return {};
    }
    --p_;
    if (is_windows_drive_letter(buffer_)) {
      // "file://C:/" names a drive, not a host: the buffer becomes the first segment.
      state_ = State::Path;
      // The buffer is not cleared on this branch: path() goes on from it at the character that
      // ended it, and the host stays "".
      return {};
    }
    state_ = State::PathStart;
    if (buffer_.empty()) {
      url_.host = "";
      return {};
    }
    OMBRIX_RETURN_NOT_OK(set_host());
    if (url_.host == "localhost") url_.host = "";
    return {};
  }

  // '?' starts the query, '#' the fragment; anything else is left to the caller.
  bool query_or_fragment(int c) {
    if (c == '?') {
      url_.query.emplace();
      state_ = State::Query;
    } else if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else {
      return false;
    }
    return true;
  }

  Result<void> path_start(int c) {
    if (special()) {
      state_ = State::Path;
      if (c != '/' && c != '\\') --p_;
    } else if (!query_or_fragment(c) && c != kEof) {
      state_ = State::Path;
      if (c != '/') --p_;
    }
    return {};
  }

  void shorten_path() {
    if (url_.scheme == "file" && segments_.size() == 1 && is_normalized_windows_drive_letter(segments_[0])) return;
    if (!segments_.empty()) segments_.pop_back();
  }

  // Collects one segment, encoding as it goes, and settles it at a slash, '?', '#' or the end of
  // input.
  Result<void> path(int c) {
    if (c != kEof && !is_slash(c) && c != '?' && c != '#') {
      append_encoded(static_cast<unsigned char>(c), EncodeSet::Path, buffer_);
      return {};
    }
    if (is_double_dot(buffer_)) {
      shorten_path();
      // A dot segment at the end leaves an empty one behind, which keeps the closing slash:
      // "/a/b/.." becomes "/a/".
      if (!is_slash(c)) segments_.emplace_back();
    } else if (is_single_dot(buffer_)) {
      if (!is_slash(c)) segments_.emplace_back();
    } else {
      // Only the first segment can be a drive; "C|" is stored as "C:", the form shorten_path()
      // looks for.
      if (url_.scheme == "file" && segments_.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
      segments_.push_back(std::move(buffer_));
    }
    buffer_.clear();
    query_or_fragment(c);
    return {};
  }

  Result<void> opaque_path(int c) {
    if (!query_or_fragment(c) && c != kEof) {
      append_encoded(static_cast<unsigned char>(c), EncodeSet::C0Control, url_.path);
    }
    return {};
  }

  // Only '#' ends the query; another '?' is plain text. query_or_fragment() has set url_.query
  // before this state begins, so it can be dereferenced.
  Result<void> query(int c) {
    if (c == '#') {
      url_.fragment.emplace();
      state_ = State::Fragment;
    } else if (c != kEof) {
      append_encoded(static_cast<unsigned char>(c), special() ? EncodeSet::SpecialQuery : EncodeSet::Query,
                     *url_.query);
    }
    return {};
  }

  Result<void> fragment(int c) {
    if (c != kEof) append_encoded(static_cast<unsigned char>(c), EncodeSet::Fragment, *url_.fragment);
    return {};
  }

  Url finish() {
    if (!opaque_) {
      for (const std::string& segment : segments_) {
        url_.path += '/';
        url_.path += segment;
      }
    }
    return std::move(url_);
  }

  std::string in_;
  std::ptrdiff_t p_ = 0;
  State state_ = State::SchemeStart;
  // Text of the part being read: raw for the authority and host, already encoded for a path
  // segment. Handlers must leave it empty for the next part, except for a drive letter.
  std::string buffer_;
  Url url_;
  const SpecialScheme* special_ = nullptr;
  std::vector<std::string> segments_;
  bool opaque_ = false;
  bool at_sign_seen_ = false;
  // Stays set across '@' signs, so once a ':' was seen all later credential text goes to the
  // password.
  bool password_token_seen_ = false;
  bool inside_brackets_ = false;
  // Wide enough for 65536 * 10 + 9, the largest value before port() caps it.
  uint32_t port_ = 0;
  bool port_digits_ = false;
};

}  // namespace

// The limit applies to the raw input, before preprocess() trims it.
Result<Url> parse(std::string_view input) {
  // A URL's length must fit in 32 bits.
  if (input.size() > std::numeric_limits<uint32_t>::max()) return ParseError::Overflow;
  return Parser(preprocess(input)).run();
}

}  // namespace ombrix::url
