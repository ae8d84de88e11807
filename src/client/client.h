// The OmbrixDbClient class and its native object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "bridge/classes.h"
#include "enums.h"

namespace ombrix {

class HttpClient;     // client/http_client.h
struct FlightClient;  // client/channel.h
class ResultDriver;   // query/result_driver.h

struct NativeClient {
  std::shared_ptr<FlightClient> flight_client;
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  SerializerKind serializer = SerializerKind::Unsafe;
  bool closed = false;  // close() dropped both transports
  std::vector<std::weak_ptr<ResultDriver>> open_streams;  // ended by close()
};

const ClassDesc& client_class();

}  // namespace ombrix
