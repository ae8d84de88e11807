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

// Why an attempt did not write, with what the transport saw of it, from
// which the caller decides whether to try again.
struct AttemptFailure {
  ClientError error;
  // Absent when the request could not be built (URL, headers, compression).
  std::optional<runtime::HttpOutcome> transport;
};

// What one attempt came to: written (with the answer's status), or why not.
using Attempt = base::Result<long, AttemptFailure>;

class PreparedWrite {
 public:
  // Only a cancellable write pays for curl's progress checks.
  PreparedWrite(WriteJob job, bool cancellable)
      : job_(std::move(job)),
        body_bytes_(job_.body.size()),
        cancel_(cancellable ? std::make_shared<runtime::HttpCancel>() : nullptr) {}

  // Builds the request on first use (URL, headers, compression); sends it
  // and reports through `done`, on any thread. `last` gives the body away
  // instead of copying it. One attempt at a time.
  void send(bool last, std::function<void(Attempt)> done);
  // Abandons the attempt in flight and every later one.
  void cancel();
  bool needs_worker() const;                         // compression is worth a thread
  size_t body_bytes() const { return body_bytes_; }  // the line protocol, before any compression

 private:
  Result<void> build();

  WriteJob job_;
  size_t body_bytes_;
  bool built_ = false;
  std::string url_;
  HeaderList headers_;
  std::shared_ptr<runtime::HttpCancel> cancel_;  // one for every attempt: a cancel ends them all
};

}  // namespace ombrix
