// The HTTP client of one OmbrixDbClient: its two default headers, shared by
// every write of that client.
#pragma once

#include <memory>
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

class HttpClient {
 public:
  // "Token " + token as Authorization, and the line protocol content type.
  static Result<std::shared_ptr<HttpClient>> create(const std::string& token);

  // A header of `headers` named like a default one (in any letter case)
  // replaces it, so a caller can override Content-Type.
  // `cancelled`, when given, abandons the request once set (abort hook).
  void post(std::string url, const HeaderList& headers, std::string body, runtime::HttpDone done,
            std::shared_ptr<std::atomic<bool>> cancelled = nullptr) const;

 private:
  explicit HttpClient(HeaderList defaults) : defaults_(std::move(defaults)) {}

  HeaderList defaults_;
};

}  // namespace ombrix
