// The OmbrixDbClient class and its native object.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bridge/classes.h"
#include "enums.h"

namespace ombrix {

class HttpClient;     // client/http_client.h
struct FlightClient;  // client/channel.h
class ResultDriver;   // query/result_driver.h

// The query streams of one client, which close() ends.
struct OpenStreams {
  bool closed = false;  // close() dropped both transports
  std::vector<std::weak_ptr<ResultDriver>> drivers;

  // Keeps a stream that just opened; forgets those that ended.
  void add(const std::weak_ptr<ResultDriver>& driver);
};

struct NativeClient {
  std::shared_ptr<FlightClient> flight_client;
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  SerializerKind serializer = SerializerKind::Unsafe;
  // Shared with queries still waiting for their headers (queryAsync), so a
  // stream that opens after close() is ended too.
  std::shared_ptr<OpenStreams> streams = std::make_shared<OpenStreams>();
  std::chrono::milliseconds response_timeout;  // the wait for a query's response headers
};

const ClassDesc& client_class();

}  // namespace ombrix
