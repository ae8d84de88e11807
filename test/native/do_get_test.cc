// The DoGet call against a server that takes calls and never answers them.
#include "flight/do_get.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

// A generic service for which no call is ever requested: calls arrive and
// wait without headers.
class SilentServer {
 public:
  SilentServer() {
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    builder.RegisterAsyncGenericService(&service_);
    queue_ = builder.AddCompletionQueue();
    server_ = builder.BuildAndStart();
  }
  ~SilentServer() {
    server_->Shutdown(std::chrono::system_clock::now() + 1s);
    queue_->Shutdown();
    void* tag;
    bool ok;
    while (queue_->Next(&tag, &ok)) {
    }
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  grpc::AsyncGenericService service_;
  std::unique_ptr<grpc::ServerCompletionQueue> queue_;
  std::unique_ptr<grpc::Server> server_;
};

TEST(DoGetCall, GivesUpWhenNoHeadersComeWithinTheWait) {
  SilentServer server;
  auto channel = grpc::CreateChannel(server.target(), grpc::InsecureChannelCredentials());
  auto started = ombrix::flight::DoGetCall::start(channel, std::nullopt, "{}", 300ms);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().message, "DEADLINE_EXCEEDED: the server sent no response headers within 300 ms");
}

}  // namespace
