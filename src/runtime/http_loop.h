// One process-wide I/O thread drives every HTTP request through a libcurl
// multi handle, so a request in flight holds no thread of its own.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ombrix::runtime {

struct HttpRequest {
  std::string url;
  std::vector<std::string> headers;  // "Name: value" lines, sent as given
  std::string body;                  // posted in place, never copied
};

struct HttpResponse {
  long status = 0;         // 0 when no response arrived
  std::string error;       // the transport's failure text when no response arrived
  std::string body_start;  // the first kBodyStart bytes of the answer
};

constexpr size_t kBodyStart = 1024;

using HttpDone = std::function<void(HttpResponse)>;

// Posts `request` and calls `done` on the I/O thread when it ends. `done`
// must be quick: it runs between the transfers of every other request.
void http_post(HttpRequest request, HttpDone done);

}  // namespace ombrix::runtime
