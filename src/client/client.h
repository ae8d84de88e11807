// The OmbrixDbClient class and its native object.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "bridge/classes.h"
#include "enums.h"

namespace ombrix {

class HttpClient;     // client/http_client.h
struct FlightClient;  // client/channel.h

struct NativeClient {
  std::shared_ptr<FlightClient> flight_client;
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  SerializerKind serializer = SerializerKind::Unsafe;
  std::chrono::milliseconds response_timeout;  // the wait for a query's response headers
};

const ClassDesc& client_class();

}  // namespace ombrix
