// Parses arbitrary bytes; a parsed URL must serialize to ASCII that parses
// back to the same href, also after query pairs are appended.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/url.h"

namespace {

// The input has no terminating zero, so its length is passed as the precision, which printf
// expects as an int. The abort is what makes libFuzzer record the input.
void fail(const char* what, std::string_view input, const std::string& href) {
  std::fprintf(stderr, "%s\n  input: %.*s\n  href:  %s\n", what, static_cast<int>(input.size()), input.data(),
               href.c_str());
  std::abort();
}

void check_round_trip(const ombrix::url::Url& url, std::string_view input) {
  const std::string href = url.href();
  for (char c : href) {
    if (static_cast<unsigned char>(c) >= 0x80) fail("href is not ASCII", input, href);
  }
  const auto again = ombrix::url::parse(href);
  if (!again.ok()) fail("href does not parse", input, href);
  if (again.value().href() != href) fail("href changes when parsed again", input, href);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = ombrix::url::parse(input);
  if (!result.ok()) return 0;
  ombrix::url::Url& url = result.value();
  check_round_trip(url, input);
  // The raw input serves once as a name and once as a value, so arbitrary bytes pass through the
  // query encoder in both positions.
  ombrix::url::append_query_pairs(url, {{std::string(input), "v"}, {"k", std::string(input)}});
  check_round_trip(url, input);
  return 0;
}
