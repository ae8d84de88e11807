// The HTTP loop against a peer that accepts connections and never answers.
#include "runtime/http_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1; the kernel completes connections that nobody reads.
class MuteListener {
 public:
  MuteListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      ADD_FAILURE() << "cannot listen on 127.0.0.1";
    }
    port_ = ntohs(addr.sin_port);
  }
  ~MuteListener() { close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/v3/write_lp"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(HttpPost, AServerThatNeverAnswersFailsOnceTheTransferStalls) {
  MuteListener peer;
  ombrix::runtime::HttpRequest request;
  request.url = peer.url();
  request.body = "m f=1";
  request.idle_timeout = 300ms;
  std::promise<ombrix::runtime::HttpResponse> answered;
  ombrix::runtime::http_post(request, [&](ombrix::runtime::HttpResponse r) { answered.set_value(std::move(r)); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready) << "the request never ended";
  ombrix::runtime::HttpResponse response = future.get();
  EXPECT_EQ(response.status, 0);
  EXPECT_EQ(response.error, "no byte moved for 300 ms");
}

}  // namespace
