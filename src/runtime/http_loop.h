// One process-wide I/O thread drives every HTTP request through a libcurl
// multi handle, so a request in flight holds no thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ombrix::runtime {

// A server that stops answering would hold a request, and the process that
// waits for it, forever: like fetch's header and body timeouts, a transfer
// that moves no byte for this long fails.
constexpr long kStallSeconds = 300;

// PEM texts; an empty ca means the system's roots.
struct HttpTls {
  std::string ca;
  std::string cert;
  std::string key;
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, sent as given
  std::string body;                  // posted in place, never copied
  // Set from any thread, then http_wake(), to abandon the request: before it
  // starts nothing is sent; in flight its transfer is ended.
  std::shared_ptr<std::atomic<bool>> cancelled;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(kStallSeconds);  // no byte moves this long: fail
  long connect_timeout_ms = 0;         // 0: curl's default
  std::shared_ptr<const HttpTls> tls;  // absent: the system's roots, no client certificate
};

struct HttpResponse {
  long status = 0;          // 0 when no response arrived
  std::string error;        // the transport's failure text when no response arrived
  std::string body_start;   // the first kBodyStart bytes of the answer
  std::string retry_after;  // the answer's Retry-After header value, if any
  // No byte of the request left: the name did not resolve or the connection
  // was refused, so trying again cannot deliver the body twice.
  bool unsent = false;
  bool cancelled = false;  // ended by the request's cancel flag
};

constexpr size_t kBodyStart = 1024;

using HttpDone = std::function<void(HttpResponse)>;

// Posts `request` and calls `done` on the I/O thread when it ends. `done`
// must be quick: it runs between the transfers of every other request.
void http_post(HttpRequest request, HttpDone done);

// Makes the I/O thread look at cancel flags now rather than at its next tick.
void http_wake();

}  // namespace ombrix::runtime
