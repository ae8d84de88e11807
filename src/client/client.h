// The native state of an OmbrixDbClient: its two transports and its open
// query streams. The handle class (client_handle.cc) and the methods of
// write/ and query/ share it; whether the client is closed is lib/client.js's.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/classes.h"
#include "enums.h"

namespace ombrix {

class HttpClient;      // client/http_client.h
struct FlightClient;   // client/channel.h
class ResultPipeline;  // query/pipeline.h

// The query streams of one client, which close() ends.
struct OpenStreams {
  std::vector<std::weak_ptr<ResultPipeline>> drivers;

  // Keeps a stream that just opened; forgets those that ended.
  void add(const std::weak_ptr<ResultPipeline>& driver) {
    std::erase_if(drivers, [](const auto& weak) { return weak.expired(); });
    drivers.push_back(driver);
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
};

// A method of the class that write/ or query/ provides: the call's
// arguments and the native client of `this`, or why `this` is not one
// (queryAsync rejects with it, the others throw it).
using ClientMethod = Result<napi_value> (*)(napi_env env, const CallArgs& args, Result<NativeClient*> self);

}  // namespace ombrix
