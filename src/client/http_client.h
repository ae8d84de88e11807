// The HTTP client of one OmbrixDbClient: its two default headers, shared by
// every write of that client.
#pragma once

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
};

class HttpClient {
 public:
  // "Token " + token as Authorization, and the line protocol content type.
  static Result<std::shared_ptr<HttpClient>> create(const std::string& token, HttpSettings settings = {});

  // A header of `headers` named like a default one (in any letter case)
  // replaces it, so a caller can override Content-Type. `cancelled`, when
  // given, abandons the request once set (abort); `idle_timeout` replaces the
  // client's own for this request.
  void post(std::string url, const HeaderList& headers, std::string body, runtime::HttpDone done,
            std::shared_ptr<std::atomic<bool>> cancelled = nullptr,
            std::optional<std::chrono::milliseconds> idle_timeout = std::nullopt) const;

 private:
  HttpClient(HeaderList defaults, HttpSettings settings)
      : defaults_(std::move(defaults)), settings_(std::move(settings)) {}

  HeaderList defaults_;
  HttpSettings settings_;
};

}  // namespace ombrix
