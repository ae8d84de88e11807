#include "runtime/http_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "runtime/duration_text.h"

namespace ombrix::runtime {
namespace {

// Enough idle connections for many clients and hosts; the per-host limit
// queues requests inside curl rather than opening a socket per request.
constexpr long kMaxCachedConnections = 512;
constexpr long kMaxHostConnections = 128;
// Easy handles kept for reuse: creating one costs more than resetting it.
constexpr size_t kSpareHandles = 64;
constexpr size_t kLargeBody = size_t{1} << 20;
constexpr long kLargeUploadBuffer = 2 * 1024 * 1024;  // curl's maximum

struct Transfer {
  HttpRequest request;
  HttpDone done;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  curl_off_t moved = -1;  // bytes sent and received when last seen
  std::chrono::steady_clock::time_point last_moved;
  bool stalled = false;

  ~Transfer() { curl_slist_free_all(headers); }
};

// The blobs are read when a connection is set up, while the request lives.
void set_tls(CURL* easy, const HttpTls& tls) {
  auto blob = [](const std::string& pem) {
    return curl_blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_NOCOPY};
  };
  if (!tls.ca.empty()) {
    curl_blob ca = blob(tls.ca);
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &ca);
    // Only the given CA: not also the system's bundle and directory.
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  if (!tls.cert.empty()) {
    curl_blob cert = blob(tls.cert);
    curl_blob key = blob(tls.key);
    curl_easy_setopt(easy, CURLOPT_SSLCERT_BLOB, &cert);
    curl_easy_setopt(easy, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(easy, CURLOPT_SSLKEY_BLOB, &key);
    curl_easy_setopt(easy, CURLOPT_SSLKEYTYPE, "PEM");
  }
}

// curl's own low-speed check averages over several seconds; this fails a
// transfer once no byte moved for its idle limit. Called at least once a
// second while the low-speed check runs.
int check_idle(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* transfer = static_cast<Transfer*>(user);
  auto now = std::chrono::steady_clock::now();
  if (received + sent != transfer->moved) {
    transfer->moved = received + sent;
    transfer->last_moved = now;
    return 0;
  }
  if (now - transfer->last_moved < transfer->request.idle_timeout) return 0;
  transfer->stalled = true;
  return 1;
}

size_t keep_body_start(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::string& start = transfer->response.body_start;
  if (start.size() < kBodyStart) start.append(data, std::min(bytes, kBodyStart - start.size()));
  return bytes;  // the rest is drained so the connection can be reused
}

bool is_cancelled(const Transfer& transfer) {
  return transfer.request.cancelled && transfer.request.cancelled->load();
}

size_t keep_retry_after(char* data, size_t size, size_t count, void* user) {
  size_t bytes = size * count;
  constexpr std::string_view kName = "retry-after:";
  std::string_view line(data, bytes);
  if (line.size() > kName.size() && std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    line.remove_prefix(kName.size());
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    static_cast<Transfer*>(user)->response.retry_after = std::string(line);
  }
  return bytes;
}

// Failures that happen before a connection exists, so nothing was sent.
bool before_sending(CURLcode result) {
  return result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
         result == CURLE_COULDNT_CONNECT;
}

class HttpLoop {
 public:
  HttpLoop() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    thread_ = std::thread([this] { run(); });
  }

  // Stops the thread at process exit. Transfers still in flight are left
  // alone: their promises belong to an environment that is gone.
  void stop() {
    stopping_ = true;
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
  }

  void wake() { curl_multi_wakeup(multi_); }

  void post(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard lock(mutex_);
      incoming_.push_back(std::move(transfer));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    while (!stopping_) {
      start_incoming();
      if (!cancellable_.empty()) abandon_cancelled();
      int running = 0;
      curl_multi_perform(multi_, &running);
      finish_done();
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
  }

  void start_incoming() {
    std::deque<std::unique_ptr<Transfer>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(incoming_);
    }
    for (auto& transfer : batch) start(std::move(transfer));
  }

  void start(std::unique_ptr<Transfer> transfer) {
    if (is_cancelled(*transfer)) {
      transfer->response.cancelled = true;
      transfer->response.unsent = true;
      fail(std::move(transfer), "The request was cancelled before it was sent");
      return;
    }
    CURL* easy = nullptr;
    if (!spare_.empty()) {
      easy = spare_.back();
      spare_.pop_back();
    } else {
      easy = curl_easy_init();
    }
    if (easy == nullptr) {
      fail(std::move(transfer), "Failed to create the HTTP request");
      return;
    }
    HttpRequest& request = transfer->request;
    for (const std::string& line : request.headers)
      transfer->headers = curl_slist_append(transfer->headers, line.c_str());
    // Without this curl waits for "100 Continue" before large bodies.
    transfer->headers = curl_slist_append(transfer->headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    auto idle_seconds = std::chrono::ceil<std::chrono::seconds>(request.idle_timeout).count();
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle_seconds));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_idle);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
    if (request.connect_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.tls) set_tls(easy, *request.tls);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    // Fewer, larger sends for large bodies; small ones keep curl's default buffer.
    if (request.body.size() > kLargeBody) curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body_start);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, keep_retry_after);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
    if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
      recycle(easy);
      fail(std::move(transfer), "Failed to start the HTTP request");
      return;
    }
    if (request.cancelled) cancellable_.insert(easy);
    transfer.release();  // owned by the easy handle until finish_done
  }

  // Ends the transfers whose cancel flag is set, at once: curl's own checks
  // would wait for the next byte or its one-second tick.
  void abandon_cancelled() {
    for (auto it = cancellable_.begin(); it != cancellable_.end();) {
      CURL* easy = *it;
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      if (!is_cancelled(*raw)) {
        ++it;
        continue;
      }
      it = cancellable_.erase(it);
      std::unique_ptr<Transfer> transfer(raw);
      curl_multi_remove_handle(multi_, easy);
      recycle(easy);
      transfer->response.cancelled = true;
      fail(std::move(transfer), "The request was cancelled");
    }
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode result = msg->data.result;
      Transfer* raw = nullptr;
      curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
      std::unique_ptr<Transfer> transfer(raw);
      cancellable_.erase(easy);
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      curl_multi_remove_handle(multi_, easy);
      recycle(easy);
      // A status line that arrived is the answer, even when the transfer
      // broke off afterwards (the server may close after refusing).
      if (status >= 200) {
        transfer->response.status = status;
      } else {
        transfer->response.error = transfer->stalled ? "no byte moved for " + duration_text(transfer->request.idle_timeout)
                                   : transfer->error[0] != '\0' ? transfer->error
                                                                 : curl_easy_strerror(result);
        transfer->response.unsent = before_sending(result);
      }
      transfer->done(std::move(transfer->response));
    }
  }

  void recycle(CURL* easy) {
    if (spare_.size() >= kSpareHandles) return curl_easy_cleanup(easy);
    curl_easy_reset(easy);
    spare_.push_back(easy);
  }

  void fail(std::unique_ptr<Transfer> transfer, const char* error) {
    transfer->response.error = error;
    transfer->done(std::move(transfer->response));
  }

  CURLM* multi_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<CURL*> spare_;               // I/O thread only
  std::unordered_set<CURL*> cancellable_;  // in flight with a cancel flag; I/O thread only
  std::thread thread_;
};

// Created on first use and never destroyed; only its thread is stopped at
// exit, before the TLS library's own exit handlers run.
HttpLoop& loop() {
  static HttpLoop* instance = new HttpLoop();
  static struct StopAtExit {
    ~StopAtExit() { instance->stop(); }
  } stop_at_exit;
  return *instance;
}

}  // namespace

void http_wake() { loop().wake(); }

void http_post(HttpRequest request, HttpDone done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  loop().post(std::move(transfer));
}

}  // namespace ombrix::runtime
