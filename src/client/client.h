// The native state of an OmbrixDbClient: its two transports and its open
// query streams. The handle class (client_handle.cc) and the methods of
// write/ and query/ share it; whether the client is closed is lib/client.js's.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/classes.h"
#include "enums.h"

namespace ombrix {

class HttpClient;      // client/http_client.h
struct FlightClient;   // client/channel.h
class ResultPipeline;  // query/pipeline.h
namespace flight {
class PendingStart;  // flight/do_get.h
}

// The query streams of one client, which close() ends, and the queries
// still waiting for their headers, which close() cancels.
struct OpenStreams {
  std::vector<std::weak_ptr<ResultPipeline>> drivers;
  std::vector<std::weak_ptr<flight::PendingStart>> starts;

  // Keeps a stream that just opened; forgets those that ended.
  void add(const std::weak_ptr<ResultPipeline>& driver) {
    std::erase_if(drivers, [](const auto& weak) { return weak.expired(); });
    drivers.push_back(driver);
  }
  void add_start(const std::weak_ptr<flight::PendingStart>& start) {
    std::erase_if(starts, [](const auto& weak) { return weak.expired(); });
    starts.push_back(start);
  }
};

struct NativeClient {
  std::shared_ptr<FlightClient> flight_client;
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  SerializerKind serializer = SerializerKind::Unsafe;
  // Shared with queries still waiting for their headers (queryAsync).
  std::shared_ptr<OpenStreams> streams = std::make_shared<OpenStreams>();
  std::chrono::milliseconds response_timeout;  // the wait for a query's response headers
  Int64Mode int64 = Int64Mode::Auto;           // the queries' default
  // Ends the channel watch of debug output, when there is one (JavaScript thread).
  std::function<void()> stop_watch;

  NativeClient() = default;
  NativeClient(const NativeClient&) = delete;
  NativeClient& operator=(const NativeClient&) = delete;
  ~NativeClient() {
    if (stop_watch) stop_watch();
  }
};

// A method of the class that write/ or query/ provides: the call's
// arguments and the native client of `this`, or why `this` is not one
// (queryAsync rejects with it, the others throw it).
using ClientMethod = Result<napi_value> (*)(napi_env env, const CallArgs& args, Result<NativeClient*> self);

}  // namespace ombrix
