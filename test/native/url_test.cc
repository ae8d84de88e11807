/*
 * Checks URL parsing, form encoding and query appending by comparing results with expected text.
 * Two tables feed parse: kParses holds inputs that succeed, kFails inputs that are refused, and
 * describe turns either outcome into a string, so a success where a failure was expected shows up
 * as an ordinary mismatch. The href column of kParses serves twice, first as the expected result
 * and then as input. The remaining tests look at single Url fields, the error names and the two
 * helpers that build query strings. The tables are constant and each test makes its own Url
 * values, so the tests can run in any order.
 */
#include "url/url.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace ombrix::url {
namespace {

// A new row needs an href that is already in final form: HrefParsesBackToItself feeds that column
// to parse again and expects it back unchanged.
struct Parses {
  // Non-ASCII input is spelled as UTF-8 bytes in hex escapes. Where the next letter is itself a
  // hex digit the literal is split in two, as in "\xBC" "cher", because the escape would otherwise
  // swallow the c. A NUL can't be written in a plain literal here, since the string_view would end
  // at it.
  std::string_view input;
  std::string_view href;
};

// Inputs and their serialization; the browsers' URL class agrees on each
// except where noted.
constexpr Parses kParses[] = {
    // Schemes; default ports dropped, others kept.
    {"HTTP://EXAMPLE.COM:80/a?b#c", "http://example.com/a?b#c"},
    {"https://h:443/", "https://h/"},
    {"https://h:444/", "https://h:444/"},
    {"ws://h:80", "ws://h/"},
    {"wss://h:443/x", "wss://h/x"},
    {"ftp://h:21/", "ftp://h/"},
    {"ftp://h:22/", "ftp://h:22/"},
    {"http://h:0/", "http://h:0/"},
    {"http://h:00000080/", "http://h/"},
    {"http://h:65535/", "http://h:65535/"},
    {"http://h:/", "http://h/"},
    {"a+b-c.d:x", "a+b-c.d:x"},
    // A host and port without a scheme: the host name becomes the scheme.
    {"localhost:8181/api", "localhost:8181/api"},
    {"localhost:8181/api/v3/write_lp", "localhost:8181/api/v3/write_lp"},
    // Stripping and removal of controls.
    {"  \x01http://h/ \x1f", "http://h/"},
    {"ht\ttp://h\n/a\rb", "http://h/ab"},
    // Userinfo.
    {"http://u:p@h:81/p?q#f", "http://u:p@h:81/p?q#f"},
    {"http://@h/", "http://h/"},
    {"http://:p@h/", "http://:p@h/"},
    {"http://u:p:q@h/", "http://u:p%3Aq@h/"},
    {"http://a@b@c/", "http://a%40b@c/"},
    {"http://a:b@c:d@h/", "http://a:b%40c%3Ad@h/"},
    {"http://us er:p^w@h/", "http://us%20er:p%5Ew@h/"},
    {"http://\xC3\xBC:\xC3\x9F@h/", "http://%C3%BC:%C3%9F@h/"},
    // IPv6.
    {"http://[::1]/", "http://[::1]/"},
    {"http://[::]/", "http://[::]/"},
    {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},
    {"http://[0:0:1:0:0:1:0:0]/", "http://[::1:0:0:1:0:0]/"},
    {"http://[1:2:3:4:5:6:7::]/", "http://[1:2:3:4:5:6:7:0]/"},
    {"http://[::2:3:4:5:6:7:8]/", "http://[0:2:3:4:5:6:7:8]/"},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/"},
    {"http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:102:304]/"},
    {"http://[ABCD::00EF]:8080/", "http://[abcd::ef]:8080/"},
    {"foo://[::1]/", "foo://[::1]/"},
    // IPv4: decimal, octal, hex, fewer parts, one trailing dot.
    {"http://127.0.0.1:8181/x", "http://127.0.0.1:8181/x"},
    {"http://0x7f.1/", "http://127.0.0.1/"},
    {"http://0177.0.0.1/", "http://127.0.0.1/"},
    {"http://1.2.65535/", "http://1.2.255.255/"},
    {"http://4294967295/", "http://255.255.255.255/"},
    {"http://0xffffffff/", "http://255.255.255.255/"},
    {"http://1.2.3.4./", "http://1.2.3.4/"},
    {"http://0x/", "http://0.0.0.0/"},
    {"http://foo.1a/", "http://foo.1a/"},
    {"foo://1.2.3.256/", "foo://1.2.3.256/"},
    // Domains: percent-decoded, lower-cased, mapped and Punycode-encoded.
    {"http://%41.com/", "http://a.com/"},
    {"http://a%2Eb/", "http://a.b/"},
    {"http://a_b~c/", "http://a_b~c/"},
    {"http://b\xC3\xBC"
     "cher.de/",
     "http://xn--bcher-kva.de/"},
    {"http://B\xC3\x9C"
     "CHER.de/",
     "http://xn--bcher-kva.de/"},
    {"http://%C3%BC.de/", "http://xn--tda.de/"},
    {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
    {"http://stra\xC3\x9F"
     "e.de/",
     "http://xn--strae-oqa.de/"},
    {"http://\xEF\xBC\xA5\xEF\xBC\xB8.com/", "http://ex.com/"},
    {"http://\xE2\x98\x83.net/", "http://xn--n3h.net/"},
    {"http://ab--\xC3\xBC.de/", "http://xn--ab---3ra.de/"},
    {"http://a.b\xE3\x80\x82"
     "c/",
     "http://a.b.c/"},
    // Opaque hosts keep their case and percent signs.
    {"foo://H:99/A", "foo://H:99/A"},
    {"foo://a%b/", "foo://a%b/"},
    {"foo://\xC3\xBC/", "foo://%C3%BC/"},
    {"foo://", "foo://"},
    {"foo://h:/", "foo://h/"},
    // Paths: dot segments, backslashes, percent-encoding.
    {"http://h", "http://h/"},
    {"http://h/a/./b/../c", "http://h/a/c"},
    {"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
    {"http://h/../../x", "http://h/x"},
    {"http://h/a/..", "http://h/"},
    {"http://h/.a/..b", "http://h/.a/..b"},
    {"http://h\\x\\..\\y?a\\b", "http://h/y?a\\b"},
    {"http:h/x", "http://h/x"},
    {"http:////h/x", "http://h/x"},
    {"http://h//api/v3/write_lp", "http://h//api/v3/write_lp"},
    {"http://h/a b<>\"`{}|^'", "http://h/a%20b%3C%3E%22%60%7B%7D|^'"},
    {"http://h/\xC3\xBC?\xC3\xBC#\xC3\xBC", "http://h/%C3%BC?%C3%BC#%C3%BC"},
    {"http://h/%zz%2", "http://h/%zz%2"},
    {"sc://h/a\\b", "sc://h/a\\b"},
    {"foo:/", "foo:/"},
    {"foo://h/a/../b", "foo://h/b"},
    // Node's URL gives "foo:" here; the standard's path state keeps one empty segment.
    {"foo:/a/../..", "foo:/"},
    // A path starting with an empty segment and no host gets "/." so it cannot read as a host.
    {"foo:/.//x", "foo:/.//x"},
    {"foo:/a/..//x", "foo:/.//x"},
    // Opaque paths: only C0 controls and non-ASCII encoded.
    {"foo:a b\x01\xC3\xBC", "foo:a b%01%C3%BC"},
    {"foo:a/../b", "foo:a/../b"},
    {"mailto:a@b?subject=x y", "mailto:a@b?subject=x%20y"},
    // Query and fragment sets; "'" only in special queries.
    {"http://h/?a b\"#<>'`{}", "http://h/?a%20b%22#%3C%3E'%60{}"},
    {"http://h/?'", "http://h/?%27"},
    {"foo://h/?'", "foo://h/?'"},
    {"http://h/#a b<>\"`{}|^'", "http://h/#a%20b%3C%3E%22%60{}|^'"},
    {"http://h?q", "http://h/?q"},
    {"http://h#f", "http://h/#f"},
    {"http://h/?#", "http://h/?#"},
    // File URLs: empty host, drive letters, localhost.
    {"file:///C|/x", "file:///C:/x"},
    {"file://C|/x", "file:///C:/x"},
    {"file:c:/x", "file:///c:/x"},
    {"file://host/C|/x", "file://host/C:/x"},
    {"file://localhost/x", "file:///x"},
    {"file://LOCALHOST/x", "file:///x"},
    {"file:///C:/../../x", "file:///C:/x"},
    {"file://h/x/../../..", "file://h/"},
    {"file:\\\\h\\x", "file://h/x"},
    {"file:", "file:///"},
    {"file:?q", "file:///?q"},
};

// Only the kind of error is compared, not a message or a position in the input.
struct Fails {
  std::string_view input;
  // Compared through error_name, so two kinds with the same name would be indistinguishable in
  // this table; the ErrorNames test pins a distinct name for each kind used here.
  ParseError error;
};

constexpr Fails kFails[] = {
    {"", ParseError::RelativeUrlWithoutBase},
    {" \t\n ", ParseError::RelativeUrlWithoutBase},
    {"127.0.0.1:8181/x", ParseError::RelativeUrlWithoutBase},
    {"/api/v3/write_lp", ParseError::RelativeUrlWithoutBase},
    {"1a:x", ParseError::RelativeUrlWithoutBase},
    {"a!:x", ParseError::RelativeUrlWithoutBase},
    {"localhost", ParseError::RelativeUrlWithoutBase},
    {"http://", ParseError::EmptyHost},
    {"http://:80", ParseError::EmptyHost},
    {"http://:80/", ParseError::EmptyHost},
    {"http://u@/", ParseError::EmptyHost},
    {"http://u:p@", ParseError::EmptyHost},
    {"http://?q", ParseError::EmptyHost},
    {"foo://:1/", ParseError::EmptyHost},
    {"http://h:65536/", ParseError::InvalidPort},
    {"http://h:99999999999999999999/", ParseError::InvalidPort},
    {"http://h:8a/", ParseError::InvalidPort},
    {"http://h:-1/", ParseError::InvalidPort},
    {"http://[::1]:x/", ParseError::InvalidPort},
    {"foo://h:99999", ParseError::InvalidPort},
    {"http://[1:2:3:4:5:6:7:8:9]/", ParseError::InvalidIpv6Address},
    {"http://[1:2:3:4:5:6:7]/", ParseError::InvalidIpv6Address},
    {"http://[1::2::3]/", ParseError::InvalidIpv6Address},
    {"http://[:1]/", ParseError::InvalidIpv6Address},
    {"http://[1:]/", ParseError::InvalidIpv6Address},
    {"http://[12345::]/", ParseError::InvalidIpv6Address},
    {"http://[::1.2.3]/", ParseError::InvalidIpv6Address},
    {"http://[::1.2.3.4.5]/", ParseError::InvalidIpv6Address},
    {"http://[::01.2.3.4]/", ParseError::InvalidIpv6Address},
    {"http://[::256.2.3.4]/", ParseError::InvalidIpv6Address},
    {"http://[1:2:3:4:5:6:7:1.2.3.4]/", ParseError::InvalidIpv6Address},
    {"http://[::1/", ParseError::InvalidIpv6Address},
    {"http://[::1]x/", ParseError::InvalidIpv6Address},
    {"http://[g::]/", ParseError::InvalidIpv6Address},
    {"foo://[x]/", ParseError::InvalidIpv6Address},
    {"http://4294967296/", ParseError::InvalidIpv4Address},
    {"http://1.2.3.256/", ParseError::InvalidIpv4Address},
    {"http://256.1.1.1/", ParseError::InvalidIpv4Address},
    {"http://1.2.65536/", ParseError::InvalidIpv4Address},
    {"http://1.2.3.4.5/", ParseError::InvalidIpv4Address},
    {"http://1.2.3.09/", ParseError::InvalidIpv4Address},
    {"http://foo.09/", ParseError::InvalidIpv4Address},
    {"http://foo.0x/", ParseError::InvalidIpv4Address},
    {"http://999999999999999999999999/", ParseError::InvalidIpv4Address},
    {"http://1..2/", ParseError::InvalidIpv4Address},
    {"http://a b/", ParseError::InvalidDomainCharacter},
    {"http://a<b/", ParseError::InvalidDomainCharacter},
    {"http://a^b/", ParseError::InvalidDomainCharacter},
    {"http://a|b/", ParseError::InvalidDomainCharacter},
    {"http://a%b/", ParseError::InvalidDomainCharacter},
    {"http://a%25b/", ParseError::InvalidDomainCharacter},
    {"http://a%20b/", ParseError::InvalidDomainCharacter},
    {"http://a\x7f"
     "b/",
     ParseError::InvalidDomainCharacter},
    {"http://]/", ParseError::InvalidDomainCharacter},
    {"foo://a b/", ParseError::InvalidDomainCharacter},
    {"foo://a<b/", ParseError::InvalidDomainCharacter},
    {"sc://a\\b/c", ParseError::InvalidDomainCharacter},
    {"http://xn--zz.de/", ParseError::IdnaError},
    {"http://xn--.de/", ParseError::IdnaError},
    {"http://\xC2\xAD/", ParseError::IdnaError},  // maps to nothing
    {"http://a\xE2\x80\x8C"
     "b.com/",
     ParseError::IdnaError},  // joiner without context
    {"http://a\xD7\x90.com/",
     ParseError::IdnaError},                 // mixed directions in one label (Node accepts it; the bidi rule does not)
    {"http://%ff/", ParseError::IdnaError},  // not UTF-8
    {"http://\xC3/", ParseError::IdnaError},
};

// The two forms can't be confused: each href in kParses contains a colon, and the "error " texts
// contain none. A failed comparison therefore prints either the URL that was produced or the kind
// of error.
std::string describe(const Result<Url>& result) {
  if (result.ok()) return result.value().href();
  return std::string("error ") + error_name(result.error());
}

TEST(UrlParse, SerializesAsTheStandardDoes) {
  for (const Parses& c : kParses) {
    // EXPECT rather than ASSERT, so one bad row does not hide mismatches in the rows after it.
    EXPECT_EQ(describe(parse(c.input)), c.href) << "input: " << c.input;
  }
}

TEST(UrlParse, HrefParsesBackToItself) {
  for (const Parses& c : kParses) {
    // The message shows the original input, which identifies the row, although the text parsed
    // here is c.href.
    EXPECT_EQ(describe(parse(c.href)), c.href) << "input: " << c.input;
  }
}

TEST(UrlParse, FailsWithItsKind) {
  for (const Fails& c : kFails) {
    // An input that parses by mistake fails here as well, because describe then returns its href
    // instead of the expected "error " text.
    EXPECT_EQ(describe(parse(c.input)), std::string("error ") + error_name(c.error)) << "input: " << c.input;
  }
}

// Fields hold the normalized pieces without their delimiters: no colon after the scheme, no "?" or
// "#", but the path keeps its leading slash. Scheme and host are lower-cased, while the user name
// stays percent-encoded. The port is present because 8443 is not the default for https.
TEST(UrlParse, SplitsComponents) {
  const Url url = parse("HTTPS://us%20r:pw@Example.COM:8443/a/b?x=1#top").value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "us%20r");
  EXPECT_EQ(url.password, "pw");
  EXPECT_EQ(url.host, "example.com");
  EXPECT_EQ(url.port, 8443);
  EXPECT_EQ(url.path, "/a/b");
  EXPECT_EQ(url.query, "x=1");
  EXPECT_EQ(url.fragment, "top");
}

// "localhost" is a valid scheme name and no slash follows the colon, so the rest, port digits
// included, is an opaque path. The parse succeeds, which means code that needs a host must check
// for nullopt and can't rely on an error.
TEST(UrlParse, HostAndPortWithoutSchemeHasNoHost) {
  const Url url = parse("localhost:8181/api/v3/write_lp").value();
  EXPECT_EQ(url.scheme, "localhost");
  EXPECT_EQ(url.host, std::nullopt);
  EXPECT_EQ(url.port, std::nullopt);
  EXPECT_EQ(url.path, "8181/api/v3/write_lp");
}

// Absent and empty are different states. A bare "?" gives an empty query, which href has to write
// back as "?", while a missing fragment is nullopt. Port 80 is dropped because it is the default
// for http.
TEST(UrlParse, DefaultPortIsAbsentAndEmptyQueryIsKept) {
  const Url url = parse("http://h:80/?").value();
  EXPECT_EQ(url.port, std::nullopt);
  EXPECT_EQ(url.query, "");
  EXPECT_EQ(url.fragment, std::nullopt);
}

TEST(UrlParse, ErrorNames) {
  // The last three kinds do not occur in kFails, so this list is the only check on their names.
  // Holding the expected names as string_view makes the comparison go by characters and not by
  // pointer.
  const std::pair<ParseError, std::string_view> names[] = {
      {ParseError::EmptyHost, "EmptyHost"},
      {ParseError::IdnaError, "IdnaError"},
      {ParseError::InvalidPort, "InvalidPort"},
      {ParseError::InvalidIpv4Address, "InvalidIpv4Address"},
      {ParseError::InvalidIpv6Address, "InvalidIpv6Address"},
      {ParseError::InvalidDomainCharacter, "InvalidDomainCharacter"},
      {ParseError::RelativeUrlWithoutBase, "RelativeUrlWithoutBase"},
      {ParseError::RelativeUrlWithCannotBeABaseBase, "RelativeUrlWithCannotBeABaseBase"},
      {ParseError::SetHostOnCannotBeABaseUrl, "SetHostOnCannotBeABaseUrl"},
      {ParseError::Overflow, "Overflow"},
  };
  for (const auto& [error, name] : names) EXPECT_EQ(error_name(error), name);
}

// This encoding is stricter than the one parse applies to a query. A space becomes "+", so a
// literal plus must become %2B to stay distinguishable, and "~", "!" and "'" are escaped although
// the parser leaves some of them alone. Only letters, digits and "*-._" pass through in these
// cases.
TEST(FormUrlencode, EncodesAllButUnreserved) {
  // Multi-byte characters are escaped byte by byte, so the three bytes E2 82 AC give %E2%82%AC.
  // The row with a NUL passes its length of 2 explicitly; built from the bare literal, the view
  // would be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"my db&x", "my+db%26x"},
      {"*-._", "*-._"},
      {"AZaz09", "AZaz09"},
      {"a=b+c~!'()/?#%", "a%3Db%2Bc%7E%21%27%28%29%2F%3F%23%25"},
      {"\xC3\xBC\xE2\x82\xAC", "%C3%BC%E2%82%AC"},
      {std::string_view("\0\n", 2), "%00%0A"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_urlencode(text), encoded) << "text: " << text;
}

// The separator depends on the query's state: none gives "?", a non-empty one gets "&", and an
// empty one gets nothing extra, so the result is "?db=" and not "?&db=". Pairs keep their order,
// and the fragment stays behind the query.
TEST(AppendQueryPairs, AppendsAfterAnExistingQuery) {
  // The "&" in the value would start a new pair if it were not encoded before joining.
  const FormPairs pairs = {{"db", "my db&x"}, {"precision", "second"}, {"org", "acme"}};
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"http://h/api/v2/write", "http://h/api/v2/write?db=my+db%26x&precision=second&org=acme"},
      {"http://h/api/v2/write?x=1", "http://h/api/v2/write?x=1&db=my+db%26x&precision=second&org=acme"},
      {"http://h/api/v2/write?", "http://h/api/v2/write?db=my+db%26x&precision=second&org=acme"},
      {"http://h/p#frag", "http://h/p?db=my+db%26x&precision=second&org=acme#frag"},
  };
  for (const auto& [input, href] : cases) {
    // Parsed anew for each case because append_query_pairs changes the Url in place.
    Url url = parse(input).value();
    append_query_pairs(url, pairs);
    EXPECT_EQ(url.href(), href) << "input: " << input;
  }
}

// With no pairs the query must stay nullopt; turning it into an empty string would add a "?" to
// the href.
TEST(AppendQueryPairs, NoPairsLeaveTheUrlAlone) {
  Url url = parse("http://h/p").value();
  append_query_pairs(url, {});
  EXPECT_EQ(url.query, std::nullopt);
}

}  // namespace
}  // namespace ombrix::url
