// The HTTP loop on a libuv loop, against a peer that accepts connections and never answers.
#include "runtime/http_loop.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <uv.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Listens on 127.0.0.1; the kernel completes connections that nobody reads.
class MuteListener {
 public:
  // The port is left at 0 for the kernel to choose. Nothing calls accept, so a client can connect
  // but gets no answer.
  MuteListener() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The order matters: the chosen port can be read only once bind has succeeded.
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

// Runs an HttpLoop on a libuv loop of the test's own until `done` ran.
class LoopRun {
 public:
  // The close callback captures `this`, so the object must stay where it was built.
  LoopRun() {
    uv_loop_init(&loop_);
    http_ = ombrix::runtime::HttpLoop::create(&loop_, [this] { closed_ = true; });
  }
  // close() only begins the shutdown; the callback that sets closed_ needs turns of the loop. The
  // turns do not block and are capped at 1000, so a shutdown that never completes fails the test
  // instead of hanging it.
  ~LoopRun() {
    http_->close();
    for (int i = 0; i < 1000 && !closed_; i++) uv_run(&loop_, UV_RUN_NOWAIT);
    EXPECT_TRUE(closed_);
    // libuv returns UV_EBUSY while a handle or request is still active, so 0 also shows that
    // nothing was left behind.
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }

  ombrix::runtime::HttpLoop& http() { return *http_; }

  // Runs the loop until `done` ran or `seconds` passed.
  std::optional<ombrix::runtime::HttpOutcome> post(ombrix::runtime::HttpRequest request, int seconds) {
    // Stays empty when the time runs out, which lets a test tell a missing outcome from a failed
    // request.
    std::optional<ombrix::runtime::HttpOutcome> answer;
    http_->post(std::move(request), [&](ombrix::runtime::HttpOutcome r) { answer = std::move(r); });
    run_until([&] { return answer.has_value(); }, seconds);
    return answer;
  }

  template <class Done>
  void run_until(Done done, int seconds) {
    // Checked between turns only, since UV_RUN_ONCE may block while it waits for an event.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done() && std::chrono::steady_clock::now() < deadline) uv_run(&loop_, UV_RUN_ONCE);
  }

 private:
  // Declared before http_, so it is destroyed after it.
  uv_loop_t loop_;
  std::shared_ptr<ombrix::runtime::HttpLoop> http_;
  bool closed_ = false;
};

// The 300 ms idle limit must end the request long before the 30 seconds the test waits, and must
// report a failure that is not a cancellation.
TEST(HttpLoop, AServerThatNeverAnswersFailsOnceTheTransferStalls) {
  MuteListener peer;
  LoopRun run;
  ombrix::runtime::HttpRequest request;
  request.url = peer.url();
  request.body = "m f=1";
  request.idle_timeout = 300ms;
  auto response = run.post(request, 30);
  ASSERT_TRUE(response) << "the request never ended";
  ASSERT_FALSE(response->ok());
  EXPECT_FALSE(response->error().cancelled);
  EXPECT_EQ(response->error().message, "no byte moved for 300 ms");
}

TEST(HttpLoop, ACancelFromAnotherThreadEndsTheRequest) {
  MuteListener peer;
  LoopRun run;
  ombrix::runtime::HttpRequest request;
  request.url = peer.url();
  request.body = "m f=1";
  request.cancel = std::make_shared<ombrix::runtime::HttpCancel>();
  // The thread holds its own shared_ptr, so the cancel object lives as long as either side needs
  // it.
  std::thread canceller([cancel = request.cancel] {
    // Gives the request time to get under way before the cancel.
    std::this_thread::sleep_for(100ms);
    cancel->cancel();
  });
  auto response = run.post(request, 30);
  // Joined before the assertions: a failing ASSERT returns at once, and destroying a joinable
  // thread terminates the program.
  canceller.join();
  ASSERT_TRUE(response) << "the request never ended";
  ASSERT_FALSE(response->ok());
  EXPECT_TRUE(response->error().cancelled);
  EXPECT_EQ(response->error().message, "The request was cancelled");
}

TEST(HttpLoop, ARequestCancelledBeforeItIsPostedSendsNothing) {
  MuteListener peer;
  LoopRun run;
  ombrix::runtime::HttpRequest request;
  request.url = peer.url();
  request.cancel = std::make_shared<ombrix::runtime::HttpCancel>();
  // Nothing cancels after the post, so the request has to notice a cancel that is already set.
  request.cancel->cancel();
  auto response = run.post(request, 1);
  ASSERT_TRUE(response);
  ASSERT_FALSE(response->ok());
  EXPECT_TRUE(response->error().cancelled);
}

TEST(HttpLoop, CloseEndsRequestsInFlightAndRefusesLaterOnes) {
  MuteListener peer;
  LoopRun run;
  ombrix::runtime::HttpRequest request;
  request.url = peer.url();
  std::optional<ombrix::runtime::HttpOutcome> first;
  run.http().post(request, [&](ombrix::runtime::HttpOutcome r) { first = std::move(r); });
  // Closes from a foreign thread and waits for that call to return; the loop is turned only
  // afterwards, to deliver the outcome.
  std::thread([&] { run.http().close(); }).join();
  run.run_until([&] { return first.has_value(); }, 5);
  // A post after the close must still get its callback, with an error, rather than be dropped
  // silently. The destructor of `run` then closes a second time, so close() has to accept repeated
  // calls.
  auto later = run.post(request, 5);
  ASSERT_TRUE(first);
  ASSERT_FALSE(first->ok());
  EXPECT_TRUE(first->error().cancelled);
  ASSERT_TRUE(later);
  ASSERT_FALSE(later->ok());
  EXPECT_TRUE(later->error().cancelled);
  EXPECT_EQ(later->error().message, "The HTTP client is closed");
}

}  // namespace
