// The HTTP client of one OmbrixDbClient: its two default headers and its
// connections, shared by every write of that client. Requests run on the
// event loop of the JavaScript thread that created the client.
#pragma once

#include <node_api.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/result.h"
#include "runtime/http_loop.h"

namespace ombrix {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An HTTP token: letters, digits and !#$%&'*+-.^_`|~, at least one.
bool is_header_name(std::string_view name);
// No control character but horizontal tab; bytes of 0x80 and above pass.
bool is_header_value(std::string_view value);

// Connection and time-limit settings shared by every request of a client.
struct HttpSettings {
  std::shared_ptr<const runtime::HttpTls> tls;  // absent: the system's roots
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(runtime::kStallSeconds);
  std::optional<runtime::HttpProxy> proxy;  // absent: direct, whatever the environment says
};

class HttpClient {
 public:
  // "Token " + token as Authorization, the line protocol content type and
  // the module's User-Agent.
  // On the JavaScript thread of `env`.
  static Result<std::shared_ptr<HttpClient>> create(napi_env env, const std::string& token, HttpSettings settings = {});
  ~HttpClient();  // closes the connections, as close() does

  // From any thread. `done` runs once, on the JavaScript thread (or at once
  // when the client is closed or `cancel` was cancelled before the post);
  // it may run before post returns. A body goes out at most once; a failure
  // after it may have reached the server gives status 0 and is never re-sent.
  // `cancel`, when given, ends the request early from any thread: `done`
  // then gets `cancelled` set (unless the answer came first).
  // A header of `headers` named like a default one (in any letter case)
  // replaces it, so a caller can override Content-Type. `idle_timeout`
  // replaces the client's own for this request.
  void post(std::string url, const HeaderList& headers, std::string body, runtime::HttpDone done,
            std::shared_ptr<runtime::HttpCancel> cancel = nullptr,
            std::optional<std::chrono::milliseconds> idle_timeout = std::nullopt) const;

  // From any thread: ends the requests still in flight (`cancelled`) and
  // releases the connections; later posts fail at once with `cancelled` and
  // the error "The HTTP client is closed". Harmless when repeated.
  void close() const;

 private:
  HttpClient(HeaderList defaults, HttpSettings settings, std::shared_ptr<runtime::HttpLoop> loop)
      : defaults_(std::move(defaults)), settings_(std::move(settings)), loop_(std::move(loop)) {}

  HeaderList defaults_;
  HttpSettings settings_;
  std::shared_ptr<runtime::HttpLoop> loop_;
};

}  // namespace ombrix
