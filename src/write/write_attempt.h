// One prepared write and its attempts: the converted request, kept so that
// a caller's retry sends exactly the same body again.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bridge/result.h"
#include "client/http_client.h"
#include "write/write_options.h"

namespace ombrix {

struct WriteJob {
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  std::string body;
  std::string database;
  std::optional<WriteOptions> options;
  std::optional<std::string> org;
};

// What one attempt came to. `retryable` when trying again cannot deliver
// the body twice and may succeed: answered 429 or 503, or failed before any
// byte was sent.
struct Attempt {
  std::optional<ClientError> error;  // none: written
  bool retryable = false;
  std::string retry_after;  // the answer's Retry-After value, as sent
};

class PreparedWrite {
 public:
  // Only a cancellable write pays for curl's progress checks.
  PreparedWrite(WriteJob job, bool cancellable)
      : job_(std::move(job)), cancel_(cancellable ? std::make_shared<runtime::HttpCancel>() : nullptr) {}

  // Builds the request on first use (URL, headers, compression); sends it
  // and reports through `done`, on any thread. `last` gives the body away
  // instead of copying it. One attempt at a time.
  void send(bool last, std::function<void(Attempt)> done);
  // Abandons the attempt in flight and every later one.
  void cancel();
  bool needs_worker() const;  // compression is worth a thread

 private:
  Result<void> build();

  WriteJob job_;
  bool built_ = false;
  std::string url_;
  HeaderList headers_;
  std::shared_ptr<runtime::HttpCancel> cancel_;  // one for every attempt: a cancel ends them all
};

}  // namespace ombrix
