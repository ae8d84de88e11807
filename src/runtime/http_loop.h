// HTTP requests through libcurl's multi-socket interface, driven by the libuv
// loop of the JavaScript thread that owns them: a request and its answer
// need no other thread, so a write costs no thread wake-up.
//
// One HttpLoop per client: its own connections, reused between its requests
// and released by close().
#pragma once

#include <uv.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "base/result.h"

namespace ombrix::runtime {

// A server that stops answering would hold a request, and the process that
// waits for it, forever: like fetch's header and body timeouts, a transfer
// that moves no byte for this long fails.
constexpr long kStallSeconds = 300;
// The answer's header blocks (1xx and final) together; more is no answer.
constexpr size_t kMaxHeaderBlock = 64 * 1024;
constexpr size_t kBodyStart = 1024;

class HttpCancel;

// PEM texts; an empty ca means the system's roots.
struct HttpTls {
  std::string ca;
  std::string cert;
  std::string key;
};

struct HttpProxy {
  std::string url;    // with its credentials, for curl
  std::string label;  // without them, for messages
};

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;                                              // "Name: value" lines, sent as given
  std::string body;                                                              // posted in place, never copied
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(kStallSeconds);  // no byte moves this long: fail
  long connect_timeout_ms = 0;                                                   // 0: curl's default
  std::shared_ptr<const HttpTls> tls;  // absent: the system's roots, no client certificate
  std::shared_ptr<HttpCancel> cancel;  // optional
  std::optional<HttpProxy> proxy;      // absent: direct, whatever the environment says
};

// A complete answer, whatever its status.
struct HttpAnswer {
  long status = 0;
  std::string body_start;   // the first kBodyStart bytes of the answer's body
  std::string retry_after;  // the answer's Retry-After header value, if any
};

// No complete answer; `message` says why.
struct HttpFailure : base::Failure {
  bool cancelled = false;  // ended by HttpCancel::cancel or HttpLoop::close
  // No byte of the request left: the name did not resolve or the connection
  // was refused before anything was sent, so trying again cannot deliver the
  // body twice.
  bool unsent = false;
};

using HttpOutcome = base::Result<HttpAnswer, HttpFailure>;

// Runs once per request, on the loop's thread; or on the posting thread,
// before post returns, when the loop is closed or the request was cancelled
// before it was posted.
using HttpDone = std::function<void(HttpOutcome)>;

// Ends one request early, from any thread, before or after it is posted: its
// `done` then gets a failure with `cancelled` set, unless its answer came
// first. Once
// any byte of a body may have reached the server nothing is ever re-sent,
// so a cancelled write may or may not have been stored.
class HttpCancel {
 public:
  void cancel();
  bool cancelled() const;

  // For HttpLoop: `on_cancel` runs (once) when cancel() comes while the
  // request is in flight; false when it was cancelled already.
  bool attach(std::function<void()> on_cancel);
  void detach();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  std::function<void()> on_cancel_;
};

// The connections of one client on one libuv loop. Its owner calls close()
// when done with it; at environment teardown, shut_down().
class HttpLoop : public std::enable_shared_from_this<HttpLoop> {
 public:
  // On the thread that runs `loop`. `on_closed` runs on that thread once
  // every handle of the loop is closed (after close() or shut_down()).
  static std::shared_ptr<HttpLoop> create(uv_loop_t* loop, std::function<void()> on_closed = {});
  ~HttpLoop();

  // Any thread; from another thread the loop must be kept running by the
  // caller until `done` (a pending promise does). A body goes out at most once: once any byte of it may have
  // reached the server a failure is final, never re-sent; only a connection
  // found dead before sending is replaced. An answer is a complete header
  // block of at most kMaxHeaderBlock bytes.
  void post(HttpRequest request, HttpDone done);

  // Any thread: ends the requests in flight (their `done` runs with
  // `cancelled`), releases the connections, and makes later posts fail at
  // once. Harmless when repeated. On the loop's thread it takes effect at
  // once; from another thread, on the loop's next turn.
  void close();

  // On the loop's thread, at environment teardown: as close(), but requests
  // in flight are dropped without their `done`: nobody awaits them.
  void shut_down();

 private:
  struct Core;
  friend struct Core;

  HttpLoop() = default;
  void request_cancel(uint64_t id);
  void shut_down_core(bool notify);

  std::mutex mutex_;      // guards open_, core_ and the core's requests from other threads
  bool open_ = true;      // while open, core_ is alive
  Core* core_ = nullptr;  // freed on the loop's thread once its handles are closed
  std::thread::id thread_;
};

}  // namespace ombrix::runtime
