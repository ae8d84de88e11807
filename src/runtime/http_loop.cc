#include "runtime/http_loop.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <deque>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "runtime/certificate_names.h"
#include "runtime/duration_text.h"

namespace ombrix::runtime {
namespace {

// Connections of one client: requests beyond them wait for a turn rather
// than each opening a socket.
constexpr long kMaxCachedConnections = 512;
constexpr long kMaxHostConnections = 128;
// Easy handles kept for reuse: creating one costs more than resetting it.
constexpr size_t kSpareHandles = 64;
constexpr size_t kLargeBody = size_t{1} << 20;
constexpr long kLargeUploadBuffer = 2 * 1024 * 1024;  // curl's maximum

const char* const kClosed = "The HTTP client is closed";
const char* const kCancelled = "The request was cancelled";
const char* const kNotResent =
    "The connection broke without an answer while or after the request was sent; the server may have received it, "
    "so it is not sent again";
const std::string kHeaderTooLarge =
    "The answer's header block is larger than " + std::to_string(kMaxHeaderBlock) + " bytes";
const char* const kHeaderBroken = "The connection broke inside the answer's header block";

void init_curl_once() {
  static const bool done = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
  (void)done;
}

}  // namespace

void HttpCancel::cancel() {
  std::function<void()> on_cancel;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    on_cancel.swap(on_cancel_);
  }
  if (on_cancel) on_cancel();
}

bool HttpCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool HttpCancel::attach(std::function<void()> on_cancel) {
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  on_cancel_ = std::move(on_cancel);
  return true;
}

void HttpCancel::detach() {
  std::function<void()> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(on_cancel_);
}

namespace {

struct Transfer {
  HttpRequest request;
  HttpDone done;
  uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  HttpAnswer answer;  // filled as the answer arrives
  bool unsent = false;
  // The answer as the header callback saw it.
  size_t header_bytes = 0;
  long block_status = 0;  // of the header block being read
  bool answered = false;  // a final (non-1xx) header block ended
  const std::string* fault = nullptr;
  int attempts = 0;       // requests curl began to send
  curl_off_t moved = -1;  // bytes sent and received when last seen
  std::chrono::steady_clock::time_point last_moved;
  bool stalled = false;
  bool common_name_only = false;  // the server's certificate named no host in subjectAltName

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

// The value of a Retry-After header line, trimmed.
void keep_retry_after(Transfer& transfer, std::string_view line) {
  constexpr std::string_view kName = "retry-after:";
  if (line.size() <= kName.size() || !std::equal(kName.begin(), kName.end(), line.begin(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
      })) {
    return;
  }
  line.remove_prefix(kName.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  transfer.answer.retry_after = std::string(line);
}

// Failures before any connection existed.
bool before_connecting(CURLcode result) {
  return result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY ||
         result == CURLE_COULDNT_CONNECT;
}

size_t keep_body_start(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  std::string& start = transfer->answer.body_start;
  if (start.size() < kBodyStart) start.append(data, std::min(bytes, kBodyStart - start.size()));
  return bytes;  // the rest is drained so the connection can be reused
}

// One header line at a time; the blank line ends a block. Returning less
// than was given ends the transfer.
size_t watch_header(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t bytes = size * count;
  if (transfer->answered) return bytes;  // trailers: the answer stands
  transfer->header_bytes += bytes;
  if (transfer->header_bytes > kMaxHeaderBlock) {
    transfer->fault = &kHeaderTooLarge;
    return 0;
  }
  std::string_view line(data, bytes);
  if (line.starts_with("HTTP/")) {
    size_t space = line.find(' ');
    long status = 0;
    if (space != std::string_view::npos) std::from_chars(line.data() + space + 1, line.data() + line.size(), status);
    transfer->block_status = status;
  } else if (line == "\r\n" || line == "\n") {
    transfer->answered = transfer->block_status >= 200;
  } else {
    keep_retry_after(*transfer, line);
  }
  return bytes;
}

// curl sends a request again by itself when a reused connection dies before
// any answer, even after the body went out: the second attempt is refused.
int refuse_second_attempt(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  return ++transfer->attempts == 1 ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

// An empty `error` means the transfer has its answer.
HttpOutcome answer_or_failure(Transfer& transfer, std::string error, bool cancelled) {
  if (error.empty()) {
    transfer.answer.status = transfer.block_status;
    return std::move(transfer.answer);
  }
  HttpFailure failure;
  failure.message = std::move(error);
  failure.cancelled = cancelled;
  failure.unsent = transfer.unsent;
  return failure;
}

}  // namespace

// The loop-thread half: the multi handle and the libuv handles that drive it.
struct HttpLoop::Core {
  struct Poll {
    uv_poll_t handle;
    Core* core;
    curl_socket_t socket;
    int events = 0;
  };

  Core(std::shared_ptr<HttpLoop> owner, uv_loop_t* loop, std::function<void()> on_closed)
      : owner(std::move(owner)), loop(loop), on_closed(std::move(on_closed)) {
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    uv_async_init(loop, &async, on_async);
    uv_timer_init(loop, &timer);
    uv_idle_init(loop, &idle);
    async.data = this;
    timer.data = this;
    idle.data = this;
    uv_unref(reinterpret_cast<uv_handle_t*>(&async));
    uv_unref(reinterpret_cast<uv_handle_t*>(&timer));
    uv_unref(reinterpret_cast<uv_handle_t*>(&idle));
    open_handles = 3;
  }

  // --- requests

  void start(std::unique_ptr<Transfer> transfer) {
    uint64_t id = transfer->id = ++last_id;
    if (transfer->request.cancel) {
      bool live = transfer->request.cancel->attach([owner = std::weak_ptr<HttpLoop>(owner), id] {
        if (auto loop = owner.lock()) loop->request_cancel(id);
      });
      if (!live) return finish(std::move(transfer), kCancelled, true);
    }
    // A client talks to one host: requests beyond its connections wait
    // here, where they cost nothing, rather than in curl's pending list,
    // which it scans on every removal.
    if (running.size() >= kMaxHostConnections) {
      waiting.push_back(std::move(transfer));
      keep_loop_alive();
      return;
    }
    if (add(std::move(transfer))) send_now();
  }

  // Sends at once rather than on the next turn of the loop. An answer that
  // is already there waits for that turn all the same: settled inside the
  // caller's write, a loop of awaited writes would never let the event loop
  // run (timers, abort signals) while the server keeps up.
  void send_now() {
    if (closing) return;
    int still_running = 0;
    curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &still_running);
    uv_idle_start(&idle, [](uv_idle_t* handle) {
      uv_idle_stop(handle);
      static_cast<Core*>(handle->data)->drive(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  bool add(std::unique_ptr<Transfer> transfer) {
    CURL* easy = take_handle();
    if (easy == nullptr) {
      finish(std::move(transfer), "Failed to create the HTTP request");
      return false;
    }
    configure(easy, *transfer);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
      recycle(easy);
      finish(std::move(transfer), "Failed to start the HTTP request");
      return false;
    }
    transfer->easy = easy;
    uint64_t id = transfer->id;
    running.emplace(id, transfer.release());  // owned through `running` until it ends
    keep_loop_alive();
    return true;
  }

  // True when a waiting request got a connection's turn.
  bool add_waiting() {
    bool added = false;
    while (!closing && !waiting.empty() && running.size() < kMaxHostConnections) {
      std::unique_ptr<Transfer> next = std::move(waiting.front());
      waiting.pop_front();
      added = add(std::move(next)) || added;
    }
    return added;
  }

  // Every option of an easy handle, in one place.
  static void configure(CURL* easy, Transfer& transfer) {
    HttpRequest& request = transfer.request;
    for (const std::string& line : request.headers)
      transfer.headers = curl_slist_append(transfer.headers, line.c_str());
    // Without this curl waits for "100 Continue" before large bodies.
    transfer.headers = curl_slist_append(transfer.headers, "Expect:");
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    auto idle_seconds = std::chrono::ceil<std::chrono::seconds>(request.idle_timeout).count();
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle_seconds));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, check_idle);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    if (request.connect_timeout_ms > 0) curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
    if (request.tls) set_tls(easy, *request.tls);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, refuse_common_name_only);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &transfer.common_name_only);
    // The client decided: curl must not read the environment again. Through
    // a proxy, by CONNECT, as the gRPC channel goes.
    curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy ? request.proxy->url.c_str() : "");
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    if (request.proxy) {
      curl_easy_setopt(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
      // The proxy's "200 Connection established" is not the server's answer.
      curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    // Fewer, larger sends for large bodies; small ones keep curl's default buffer.
    if (request.body.size() > kLargeBody) curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, kLargeUploadBuffer);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, refuse_second_attempt);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, watch_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, keep_body_start);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer.error);
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &transfer);
  }

  void finish_done() {
    int left = 0;
    while (CURLMsg* msg = multi != nullptr ? curl_multi_info_read(multi, &left) : nullptr) {
      if (msg->msg != CURLMSG_DONE) continue;
      Transfer* raw = nullptr;
      curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &raw);
      CURLcode result = msg->data.result;
      std::unique_ptr<Transfer> transfer = detach(raw);
      // Only when curl never began to send: a second attempt that could not
      // connect may follow a first that delivered the body.
      transfer->unsent = !transfer->answered && transfer->attempts == 0 && before_connecting(result);
      std::string failure = failure_text(*transfer, result);
      finish(std::move(transfer), std::move(failure));
    }
  }

  // Empty when the transfer has its answer.
  static std::string failure_text(const Transfer& transfer, CURLcode result) {
    if (transfer.answered) return {};
    std::string text = bare_failure_text(transfer, result);
    if (transfer.common_name_only) text += std::string(" (") + kSubjectAltNameHint + ")";
    if (transfer.request.proxy) text += " (through the proxy " + transfer.request.proxy->label + ")";
    return text;
  }

  static std::string bare_failure_text(const Transfer& transfer, CURLcode result) {
    if (transfer.fault != nullptr) return *transfer.fault;
    if (transfer.stalled) return "no byte moved for " + duration_text(transfer.request.idle_timeout);
    std::string curl_text = transfer.error[0] != '\0' ? transfer.error : curl_easy_strerror(result);
    if (transfer.attempts > 1) return kNotResent;
    if (transfer.block_status > 0) return std::string(kHeaderBroken) + ": " + curl_text;
    return curl_text;
  }

  void cancel(uint64_t id) {
    if (auto found = running.find(id); found != running.end()) return finish(detach(found->second), kCancelled, true);
    auto queued = std::find_if(waiting.begin(), waiting.end(), [id](const auto& t) { return t->id == id; });
    if (queued == waiting.end()) return;
    std::unique_ptr<Transfer> transfer = std::move(*queued);
    waiting.erase(queued);
    keep_loop_alive();
    finish(std::move(transfer), kCancelled, true);
  }

  std::unique_ptr<Transfer> detach(Transfer* raw) {
    std::unique_ptr<Transfer> transfer(raw);
    running.erase(transfer->id);
    curl_multi_remove_handle(multi, transfer->easy);
    recycle(transfer->easy);
    transfer->easy = nullptr;
    keep_loop_alive();
    return transfer;
  }

  void finish(std::unique_ptr<Transfer> transfer, std::string error, bool cancelled = false) {
    if (transfer->request.cancel) transfer->request.cancel->detach();
    HttpOutcome outcome = answer_or_failure(*transfer, std::move(error), cancelled);
    HttpDone done = std::move(transfer->done);
    transfer.reset();
    done(std::move(outcome));
  }

  CURL* take_handle() {
    if (spare.empty()) return curl_easy_init();
    CURL* easy = spare.back();
    spare.pop_back();
    return easy;
  }

  void recycle(CURL* easy) {
    if (spare.size() >= kSpareHandles) return curl_easy_cleanup(easy);
    curl_easy_reset(easy);
    spare.push_back(easy);
  }

  // The loop stays alive while a request is in flight, and only then.
  void keep_loop_alive() {
    auto* handle = reinterpret_cast<uv_handle_t*>(&async);
    if (running.empty() && waiting.empty()) {
      uv_unref(handle);
    } else {
      uv_ref(handle);
    }
  }

  // --- curl's multi-socket callbacks and the libuv handles behind them

  // A `done` may close the loop; the close then waits until curl's calls
  // and the reading of its messages are over.
  void drive(curl_socket_t socket, int events) {
    if (closing) return;
    int still_running = 0;
    driving++;
    curl_multi_socket_action(multi, socket, events, &still_running);
    finish_done();
    while (add_waiting()) {
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &still_running);
      finish_done();
    }
    driving--;
    if (driving == 0 && close_pending) close(true);
  }

  static int on_socket(CURL*, curl_socket_t socket, int what, void* user, void* socket_data) {
    auto* core = static_cast<Core*>(user);
    auto* poll = static_cast<Poll*>(socket_data);
    if (what == CURL_POLL_REMOVE) {
      if (poll != nullptr) {
        curl_multi_assign(core->multi, socket, nullptr);
        core->close_poll(poll);
      }
      return 0;
    }
    if (poll == nullptr) {
      poll = new Poll{{}, core, socket};
      if (uv_poll_init_socket(core->loop, &poll->handle, socket) != 0) {
        delete poll;
        return -1;
      }
      poll->handle.data = poll;
      uv_unref(reinterpret_cast<uv_handle_t*>(&poll->handle));
      core->polls.insert(poll);
      core->open_handles++;
      curl_multi_assign(core->multi, socket, poll);
    }
    poll->events = ((what & CURL_POLL_IN) ? UV_READABLE : 0) | ((what & CURL_POLL_OUT) ? UV_WRITABLE : 0);
    uv_poll_start(&poll->handle, poll->events, on_poll);
    return 0;
  }

  static void on_poll(uv_poll_t* handle, int status, int events) {
    auto* poll = static_cast<Poll*>(handle->data);
    // On a socket error curl reads and writes to learn what happened (a
    // reset, say), which it reports better than a bare error flag.
    int flags = status < 0 ? CURL_CSELECT_IN | CURL_CSELECT_OUT : 0;
    if (events & UV_READABLE) flags |= CURL_CSELECT_IN;
    if (events & UV_WRITABLE) flags |= CURL_CSELECT_OUT;
    Core* core = poll->core;
    core->drive(poll->socket, flags);
    // libuv stops a handle that saw an error; curl, still interested in the
    // socket, would not say so again.
    if (status < 0 && core->polls.count(poll) != 0) uv_poll_start(&poll->handle, poll->events, on_poll);
  }

  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* core = static_cast<Core*>(user);
    if (timeout_ms < 0) {
      uv_timer_stop(&core->timer);
    } else {
      uv_timer_start(&core->timer, on_timeout, static_cast<uint64_t>(timeout_ms), 0);
    }
    return 0;
  }

  static void on_timeout(uv_timer_t* handle) { static_cast<Core*>(handle->data)->drive(CURL_SOCKET_TIMEOUT, 0); }

  // Requests, cancellations and closing asked for from other threads.
  static void on_async(uv_async_t* handle) {
    auto* core = static_cast<Core*>(handle->data);
    std::vector<std::unique_ptr<Transfer>> incoming;
    std::vector<uint64_t> cancels;
    bool close = false;
    {
      std::lock_guard lock(core->owner->mutex_);
      incoming.swap(core->incoming);
      cancels.swap(core->cancels);
      close = core->close_requested;
    }
    for (auto& transfer : incoming) core->start(std::move(transfer));
    for (uint64_t id : cancels) core->cancel(id);
    if (close) core->close(true);
  }

  // --- closing

  // Ends every request (with `done` when `notify`), then closes the handles;
  // the last close callback frees the core.
  void close(bool notify) {
    if (closing) return;
    if (driving > 0) {
      close_pending = true;
      return;
    }
    closing = true;
    std::vector<std::unique_ptr<Transfer>> incoming;
    {
      std::lock_guard lock(owner->mutex_);
      owner->open_ = false;
      incoming.swap(this->incoming);
      cancels.clear();
    }
    std::vector<std::unique_ptr<Transfer>> ended;
    while (!running.empty()) ended.push_back(detach(running.begin()->second));
    for (auto& transfer : waiting) ended.push_back(std::move(transfer));
    waiting.clear();
    for (auto& transfer : incoming) ended.push_back(std::move(transfer));
    for (CURL* easy : spare) curl_easy_cleanup(easy);
    spare.clear();
    curl_multi_cleanup(multi);  // closes the connections
    multi = nullptr;
    for (Poll* poll : std::vector<Poll*>(polls.begin(), polls.end())) close_poll(poll);
    uv_timer_stop(&timer);
    uv_idle_stop(&idle);
    uv_close(reinterpret_cast<uv_handle_t*>(&timer), on_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&idle), on_handle_closed);
    uv_close(reinterpret_cast<uv_handle_t*>(&async), on_handle_closed);
    for (auto& transfer : ended) {
      if (notify) {
        finish(std::move(transfer), kCancelled, true);
      } else if (transfer->request.cancel) {
        transfer->request.cancel->detach();
      }
    }
  }

  void close_poll(Poll* poll) {
    polls.erase(poll);
    uv_poll_stop(&poll->handle);
    uv_close(reinterpret_cast<uv_handle_t*>(&poll->handle), [](uv_handle_t* handle) {
      auto* poll = static_cast<Poll*>(handle->data);
      Core* core = poll->core;
      delete poll;
      on_handle_closed_of(core);
    });
  }

  static void on_handle_closed(uv_handle_t* handle) { on_handle_closed_of(static_cast<Core*>(handle->data)); }

  static void on_handle_closed_of(Core* core) {
    if (--core->open_handles > 0 || !core->closing) return;
    std::function<void()> on_closed = std::move(core->on_closed);
    {
      std::lock_guard lock(core->owner->mutex_);
      core->owner->core_ = nullptr;
    }
    delete core;  // drops its hold on the owner
    if (on_closed) on_closed();
  }

  std::shared_ptr<HttpLoop> owner;
  uv_loop_t* loop;
  std::function<void()> on_closed;
  CURLM* multi = nullptr;
  uv_async_t async;
  uv_timer_t timer;
  uv_idle_t idle;  // the turn after a request was sent
  int open_handles = 0;
  int driving = 0;
  bool close_pending = false;  // asked for while driving
  bool closing = false;
  // From other threads, under the owner's mutex.
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<uint64_t> cancels;
  bool close_requested = false;
  uint64_t last_id = 0;
  std::unordered_map<uint64_t, Transfer*> running;
  std::deque<std::unique_ptr<Transfer>> waiting;  // for a connection's turn
  std::unordered_set<Poll*> polls;
  std::vector<CURL*> spare;
};

std::shared_ptr<HttpLoop> HttpLoop::create(uv_loop_t* loop, std::function<void()> on_closed) {
  init_curl_once();
  std::shared_ptr<HttpLoop> http(new HttpLoop());
  http->thread_ = std::this_thread::get_id();
  http->core_ = new Core(http, loop, std::move(on_closed));
  return http;
}

HttpLoop::~HttpLoop() = default;

void HttpLoop::post(HttpRequest request, HttpDone done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->request = std::move(request);
  transfer->done = std::move(done);
  bool here = std::this_thread::get_id() == thread_;
  Core* core = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (open_ && !here) {
      core_->incoming.push_back(std::move(transfer));
      uv_async_send(&core_->async);
      return;
    }
    if (open_) core = core_;
  }
  if (core == nullptr) {
    HttpFailure closed;
    closed.message = kClosed;
    closed.cancelled = true;
    return transfer->done(std::move(closed));
  }
  // On the loop's thread the core cannot close while this runs.
  core->start(std::move(transfer));
}

void HttpLoop::close() {
  if (std::this_thread::get_id() == thread_) return shut_down_core(true);
  // The request wakes the loop only while it has other reasons to run;
  // teardown closes what is left.
  std::lock_guard lock(mutex_);
  if (!open_) return;
  core_->close_requested = true;
  uv_async_send(&core_->async);
}

void HttpLoop::shut_down() { shut_down_core(false); }

void HttpLoop::shut_down_core(bool notify) {
  Core* core = nullptr;
  {
    std::lock_guard lock(mutex_);
    core = core_;
  }
  if (core != nullptr) core->close(notify);
}

void HttpLoop::request_cancel(uint64_t id) {
  std::lock_guard lock(mutex_);
  if (!open_) return;
  core_->cancels.push_back(id);
  uv_async_send(&core_->async);
}

}  // namespace ombrix::runtime
