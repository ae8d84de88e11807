/*
 * Builds the HTTP request of a write once, posts it for each attempt and judges the outcome. The
 * first send that builds successfully leaves the URL, headers and possibly compressed body in the
 * object, and later sends reuse them. Failures before posting reach `done` without a transport
 * outcome; the others carry it along, so the caller can tell a refusal from a missing answer.
 */
#include "write/write_attempt.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <utility>

#include "write/gzip.h"

namespace ombrix {
namespace {

// Ignores case, as HTTP header names do. Sizes are compared first because std::equal reads as many
// characters of b as a has. tolower is undefined for negative values, hence the casts.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Headers that frame the request are the transport's: a caller's value would
// make the server read another body than the one sent.
const char* framing_header(std::string_view name, bool gzip) {
  static constexpr std::array<const char*, 5> kFraming = {"Content-Length", "Transfer-Encoding", "Host", "Connection",
                                                          "Expect"};
  for (const char* framing : kFraming) {
    if (same_name(name, framing)) return framing;
  }
  // Reserved only when the client compresses; otherwise the caller may describe the encoding of
  // the body.
  if (gzip && same_name(name, "Content-Encoding")) return "Content-Encoding";
  return nullptr;
}

// The first header that is refused fails the whole request; none is dropped silently.
Result<HeaderList> request_headers(const std::optional<WriteOptions>& options) {
  HeaderList headers;
  bool gzip = options && options->gzip;
  if (options && options->headers) {
    for (auto& [name, value] : *options->headers) {
      if (!is_header_name(name)) {
        return ClientError(Status::GenericFailure, "Invalid header name `" + name + "` in WriteOptions.headers");
      }
      if (!is_header_value(value)) {
        return ClientError(Status::GenericFailure, "Invalid value for header `" + name + "` in WriteOptions.headers");
      }
      if (const char* framing = framing_header(name, gzip)) {
        return ClientError(Status::GenericFailure, std::string("Header `") + name + "` in WriteOptions.headers " +
                                                       "is not allowed: the client sets " + framing + " itself");
      }
      headers.emplace_back(name, value);
    }
  }
  if (gzip) headers.emplace_back("Content-Encoding", "gzip");
  return headers;
}

// The short message goes outside and the detail into the cause, such as "The server answered with
// HTTP status 503: busy". Both carry the status.
ClientError refusal(const runtime::HttpAnswer& answer) {
  std::string detail = "The server answered with HTTP status " + std::to_string(answer.status);
  auto status = static_cast<int64_t>(answer.status);
  if (!answer.body_start.empty()) detail += ": " + answer.body_start;
  return ClientError(Status::GenericFailure, answer.status == 401 ? "Unauthorized" : "Unknown")
      .with_property("status", status)
      .with_cause(ClientError(Status::GenericFailure, std::move(detail)).with_property("status", status));
}

ClientError no_answer(const runtime::HttpFailure& failure) {
  return ClientError(Status::Cancelled, "").with_cause(ClientError(Status::GenericFailure, failure.message));
}

Attempt judge(runtime::HttpOutcome outcome) {
  // Other 2xx answers, such as 202, count as refusals.
  if (outcome.ok() && (outcome.value().status == 200 || outcome.value().status == 204)) return outcome.value().status;
  // The error is made first because the next line moves the outcome away.
  ClientError error = outcome.ok() ? refusal(outcome.value()) : no_answer(outcome.error());
  return AttemptFailure{std::move(error), std::move(outcome)};
}

}  // namespace

bool PreparedWrite::needs_worker() const { return !built_ && job_.options && job_.options->gzip; }

Result<void> PreparedWrite::build() {
  auto url = get_write_path(job_.host, job_.database, job_.org, job_.options);
  if (!url.ok()) return std::move(url).error();
  // A URL such as "localhost:8181/api" parses with scheme "localhost" and no
  // host: there is no server to send it to.
  if (!url.value().host || (url.value().scheme != "http" && url.value().scheme != "https")) {
    return ClientError(Status::Cancelled, "")
        .with_cause(ClientError(Status::GenericFailure,
                                "The URL `" + url.value().href() + "` names no HTTP server to send the write to"));
  }
  OMBRIX_TRY(headers_, request_headers(job_.options));
  if (job_.options && job_.options->gzip) {
    // The last step that can fail. An earlier failure leaves the body plain and built_ false, so a
    // later send starts over without compressing twice.
    OMBRIX_TRY(job_.body, gzip(job_.body));
  }
  url_ = url.value().href();
  built_ = true;
  return {};
}

// Changes members without a lock, which is why attempts must not overlap.
void PreparedWrite::send(bool last, std::function<void(Attempt)> done) {
  if (!built_) {
    auto ready = build();
    // Here `done` runs on the calling thread, before send returns.
    if (!ready.ok()) return done(AttemptFailure{std::move(ready).error(), std::nullopt});
  }
  // After a move there is no body left for another attempt; a copy keeps it for the retry.
  std::string body = last ? std::move(job_.body) : job_.body;
  job_.http_client->post(
      url_, headers_, std::move(body), [done = std::move(done)](runtime::HttpOutcome r) { done(judge(std::move(r))); },
      cancel_, job_.options ? job_.options->write_idle_timeout : std::nullopt);
}

void PreparedWrite::cancel() {
  // Null when the write was made not cancellable; the call then does nothing.
  if (cancel_) cancel_->cancel();
}

}  // namespace ombrix
