#include "client/channel.h"

#include <grpc/support/log.h>
#include <grpcpp/channel.h>
#include <grpcpp/completion_queue.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "client/shared_channels.h"
#include "client/user_agent.h"
#include "runtime/certificate_names.h"
#include "runtime/duration_text.h"
#include "runtime/worker_pool.h"
#include "url/url.h"

// gRPC's default executor takes work that a contended lock hands off and adds
// a thread for every burst, up to twice the machine's cores, never to
// shrink; without its threads that work runs on the thread that holds the
// lock, as gRPC itself arranges around fork().
namespace grpc_core {
class Executor {
 public:
  static void SetThreadingDefault(bool threaded);
};
}  // namespace grpc_core

namespace ombrix {

struct Endpoint {
  std::string target;  // "host:port"
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  grpc::ChannelArguments args;
  std::chrono::milliseconds connect_timeout;
  std::string share_key;  // clients with the same key share one channel
  // Under TLS 1.3 a server that refuses the client's certificate (or its
  // absence) does so after the handshake, by closing: gRPC then reports only
  // the closed connection, so the message says what it may mean.
  std::string closed_hint;
  std::string proxy_label;  // set when connecting through a proxy
};

namespace {

using std::chrono::system_clock;

// Bounds the call that asks gRPC why a connection failed.
constexpr auto kDiagnosisWait = std::chrono::seconds(2);

void discard_log(gpr_log_func_args*) {}

// A tag of the process-wide completion queue: run when its event comes.
class Notice {
 public:
  virtual ~Notice() = default;
  virtual void fire(bool ok) = 0;
};

// Process-wide gRPC setup, once. The module writes no log, so gRPC's own
// stays off unless a developer asks for it with GRPC_VERBOSITY. Between
// calls only gRPC's backup poller reads idle sockets, every 5 s, so
// keep-alive acks would be missed with short timeouts; a thread blocked on a
// completion queue keeps the sockets polled; the same thread runs the
// connectivity notices of connecting channels. It lives as long as the process.
grpc::CompletionQueue* start_grpc() {
  static grpc::CompletionQueue* queue = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("GRPC_VERBOSITY") == nullptr) gpr_set_log_function(discard_log);
    queue = new grpc::CompletionQueue();  // holds gRPC initialised until exit
    grpc_core::Executor::SetThreadingDefault(false);
    std::thread([] {
      void* tag = nullptr;
      bool ok = false;
      while (queue->Next(&tag, &ok)) static_cast<Notice*>(tag)->fire(ok);
    }).detach();
  });
  return queue;
}

std::string system_root_certs() {
  static const char* const kBundles[] = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                         "/etc/ssl/cert.pem"};
  for (const char* path : kBundles) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::ostringstream pem;
    pem << in.rdbuf();
    if (!pem.str().empty()) return pem.str();
  }
  return "";  // gRPC then falls back to its own roots
}

int to_millis(uint32_t seconds) {
  uint64_t ms = uint64_t{seconds} * 1000;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// "name:port" or "[v6]:port" with no scheme: a plain connection to that
// authority, as gRPC targets are written. (A URL parser reads "name:port" as
// a scheme and an opaque path; writes to such a host then fail as the URL
// standard says.)
std::optional<std::string> bare_authority(const std::string& host) {
  size_t colon = host.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == host.size() || host.size() - colon > 6) return {};
  for (size_t i = colon + 1; i < host.size(); ++i) {
    if (host[i] < '0' || host[i] > '9') return {};
  }
  if (std::stoul(host.substr(colon + 1)) > 65535) return {};
  std::string name = host.substr(0, colon);
  bool bracketed = name.size() > 2 && name.front() == '[' && name.back() == ']';
  for (size_t i = bracketed ? 1 : 0; i < (bracketed ? name.size() - 1 : name.size()); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
              (bracketed && c == ':');
    if (!ok) return {};
  }
  return host;
}

void set_keep_alive(grpc::ChannelArguments& args, KeepAlive keep_alive) {
  if (keep_alive.interval_s > 0) {
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, to_millis(keep_alive.interval_s));
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
    // gRPC stops pinging after two pings without data unless this is 0.
    args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  }
  if (keep_alive.timeout_s > 0) {
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, to_millis(keep_alive.timeout_s));
  }
}

// gRPC's default back-off grows to 2 minutes, so a query could fail for that
// long after the server came back; bounded, a reconnection attempt follows
// the server's return within about half a second (plus 20% jitter). A refused
// attempt costs a few milliseconds, and queries keep failing at once while
// the server is away.
constexpr int kInitialReconnectMs = 100;
constexpr int kMaxReconnectMs = 500;

void set_reconnect(grpc::ChannelArguments& args) {
  args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, kInitialReconnectMs);
  args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, kMaxReconnectMs);
}

// What a stream may receive ahead of its reader, fixed: gRPC's bandwidth
// probe grew it to several MiB per stream on loopback, and a query whose
// reader pauses holds that much inside gRPC beside its own read-ahead, once
// per open query. 1 MiB keeps a query over a link of 50 ms at 20 MB/s or more.
constexpr int kStreamWindow = 1 << 20;

void set_stream_window(grpc::ChannelArguments& args) {
  args.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
  args.SetInt(GRPC_ARG_HTTP2_STREAM_LOOKAHEAD_BYTES, kStreamWindow);
}

// The client decided the proxy: gRPC must not read the environment again.
void set_proxy(Endpoint& endpoint, const std::optional<Proxy>& proxy) {
  if (!proxy) {
    endpoint.args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
    return;
  }
  endpoint.args.SetString(GRPC_ARG_HTTP_PROXY, proxy->url);
  endpoint.proxy_label = proxy->label;
}

// What decides the channel: the target, the TLS material and the arguments.
std::string share_key(const std::string& target, bool secure, const ChannelSettings& settings) {
  std::string key = (secure ? "https://" : "http://") + target + "\n" + std::to_string(settings.keep_alive.interval_s) +
                    "/" + std::to_string(settings.keep_alive.timeout_s) + "\n";
  if (settings.proxy) key += settings.proxy->url + "\n";
  if (settings.tls) key += settings.tls->ca + "\n" + settings.tls->cert + "\n" + settings.tls->key;
  return key;
}

std::shared_ptr<grpc::ChannelCredentials> tls_credentials(const std::optional<TlsMaterial>& tls) {
  grpc::SslCredentialsOptions options;
  options.pem_root_certs = tls && !tls->ca.empty() ? tls->ca : system_root_certs();
  if (tls) {
    options.pem_private_key = tls->key;
    options.pem_cert_chain = tls->cert;
  }
  return grpc::SslCredentials(options);
}

ClientError tls_needs_https(const std::string& host) {
  return ClientError(Status::GenericFailure,
                     "Invalid host `" + host + "`: TLS options need an https host, since http is not encrypted");
}

// Asks gRPC, off the calling thread, why a connection failed: a call on the
// failed channel reports the reason without reaching any server.
class Diagnosis {
 public:
  explicit Diagnosis(const std::shared_ptr<grpc::Channel>& channel) : stub_(channel) {}

  void run(std::function<void(std::string)> done) {
    context_.set_deadline(system_clock::now() + kDiagnosisWait);
    stub_.UnaryCall(&context_, "/ombrix.connect/Diagnose", grpc::StubOptions(), &request_, &response_,
                    [done = std::move(done)](grpc::Status status) {
                      done(status.error_message().empty() ? "the connection failed" : status.error_message());
                    });
  }

 private:
  grpc::GenericStub stub_;
  grpc::ClientContext context_;
  grpc::Slice nothing_{"", 0};
  grpc::ByteBuffer request_{&nothing_, 1};
  grpc::ByteBuffer response_;
};

// One connection attempt, driven by connectivity notices on the shared
// completion queue; it deletes itself (elsewhere) after reporting once.
class ConnectAttempt final : public Notice {
 public:
  ConnectAttempt(std::shared_ptr<const Endpoint> endpoint, ConnectDone done)
      : endpoint_(std::move(endpoint)), done_(std::move(done)) {}

  void begin() {
    queue_ = start_grpc();
    channel_ = shared_channel(endpoint_->share_key, [this] {
      return grpc::CreateCustomChannel(endpoint_->target, endpoint_->credentials, endpoint_->args);
    });
    deadline_ = system_clock::now() + endpoint_->connect_timeout;
    step();
  }

  void fire(bool changed) override {
    if (!changed) {
      return finish(ClientError(Status::GenericFailure, "error connecting: " + endpoint_->target +
                                                            " did not become ready within " +
                                                            runtime::duration_text(endpoint_->connect_timeout)));
    }
    step();
  }

 private:
  void step() {
    grpc_connectivity_state state = channel_->GetState(true);
    if (state == GRPC_CHANNEL_READY) return finish(channel_);
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      diagnosis_ = std::make_unique<Diagnosis>(channel_);
      diagnosis_->run([this](std::string reason) {
        finish(ClientError(Status::GenericFailure,
                           "error connecting: " + reason + closed_hint(reason) + name_hint(reason) + through()));
      });
      return;
    }
    channel_->NotifyOnStateChange(state, deadline_, queue_, this);
  }

  static std::string name_hint(const std::string& reason) {
    bool unnamed = reason.find("is not in peer certificate") != std::string::npos;
    return unnamed ? std::string(" (") + runtime::kSubjectAltNameHint + ")" : "";
  }

  std::string through() const {
    return endpoint_->proxy_label.empty() ? "" : " (through the proxy " + endpoint_->proxy_label + ")";
  }

  std::string closed_hint(const std::string& reason) const {
    bool closed = reason.find("Endpoint read failed") != std::string::npos ||
                  reason.find("reset by peer") != std::string::npos ||
                  reason.find("Socket closed") != std::string::npos;
    return closed && !endpoint_->closed_hint.empty() ? " (" + endpoint_->closed_hint + ")" : "";
  }

  void finish(Result<std::shared_ptr<grpc::Channel>> outcome) {
    ConnectDone done = std::move(done_);
    done(std::move(outcome));
    // The last channel reference must not go on a gRPC thread.
    runtime::release_elsewhere(std::shared_ptr<ConnectAttempt>(this));
  }

  std::shared_ptr<const Endpoint> endpoint_;
  ConnectDone done_;
  grpc::CompletionQueue* queue_ = nullptr;
  std::shared_ptr<grpc::Channel> channel_;
  system_clock::time_point deadline_;
  std::unique_ptr<Diagnosis> diagnosis_;
};

const char* state_name(grpc_connectivity_state state) {
  switch (state) {
    case GRPC_CHANNEL_IDLE:
      return "IDLE";
    case GRPC_CHANNEL_CONNECTING:
      return "CONNECTING";
    case GRPC_CHANNEL_READY:
      return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE:
      return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN:
      return "SHUTDOWN";
  }
  return "UNKNOWN";
}

// Re-armed every second at most, so that a stopped watch lets its channel go.
constexpr auto kWatchStep = std::chrono::seconds(1);

}  // namespace

struct ChannelWatch::Shared {
  std::mutex mutex;
  OnChange on_change;  // empty once stopped
};

namespace {

class StateNotice final : public Notice {
 public:
  StateNotice(std::shared_ptr<grpc::Channel> channel, std::shared_ptr<ChannelWatch::Shared> shared)
      : channel_(std::move(channel)), shared_(std::move(shared)), state_(channel_->GetState(false)) {}

  void arm() { channel_->NotifyOnStateChange(state_, system_clock::now() + kWatchStep, start_grpc(), this); }

  void fire(bool) override {
    grpc_connectivity_state now = channel_->GetState(false);
    {
      std::lock_guard lock(shared_->mutex);
      if (!shared_->on_change) {
        // The last channel reference must not go on a gRPC thread.
        runtime::release_elsewhere(std::shared_ptr<StateNotice>(this));
        return;
      }
      if (now != state_) shared_->on_change(state_name(now));
    }
    state_ = now;
    arm();
  }

 private:
  std::shared_ptr<grpc::Channel> channel_;
  std::shared_ptr<ChannelWatch::Shared> shared_;
  grpc_connectivity_state state_;
};

}  // namespace

std::unique_ptr<ChannelWatch> ChannelWatch::start(std::shared_ptr<grpc::Channel> channel, OnChange on_change) {
  auto shared = std::make_shared<Shared>();
  shared->on_change = std::move(on_change);
  (new StateNotice(std::move(channel), shared))->arm();
  return std::unique_ptr<ChannelWatch>(new ChannelWatch(std::move(shared)));
}

ChannelWatch::~ChannelWatch() { stop(); }

void ChannelWatch::stop() {
  std::lock_guard lock(shared_->mutex);
  shared_->on_change = nullptr;
}

Result<std::string> bearer_value(const std::string& token) {
  std::string value = "Bearer " + token;
  for (unsigned char c : value) {
    if (c < 0x20 || c > 0x7e) {
      return ClientError(Status::GenericFailure,
                         "Invalid token: it contains a character that is not allowed in a gRPC metadata value");
    }
  }
  return value;
}

Result<std::shared_ptr<const Endpoint>> create_endpoint(const std::string& host, const ChannelSettings& settings) {
  auto endpoint = std::make_shared<Endpoint>();
  endpoint->connect_timeout = settings.connect_timeout;
  set_keep_alive(endpoint->args, settings.keep_alive);
  set_reconnect(endpoint->args);
  set_stream_window(endpoint->args);
  // Before gRPC's own name and version.
  endpoint->args.SetUserAgentPrefix(kUserAgent);
  set_proxy(*endpoint, settings.proxy);
  auto parsed = url::parse(host);
  if (!parsed.ok() || (parsed.value().scheme != "http" && parsed.value().scheme != "https")) {
    if (auto authority = bare_authority(host)) {
      if (settings.tls) return tls_needs_https(host);
      endpoint->credentials = grpc::InsecureChannelCredentials();
      endpoint->target = *authority;
      endpoint->share_key = share_key(endpoint->target, false, settings);
      return std::shared_ptr<const Endpoint>(std::move(endpoint));
    }
  }
  if (!parsed.ok()) {
    return ClientError(Status::GenericFailure, "Invalid host `" + host + "`: it does not parse as a URL (" +
                                                   url::error_name(parsed.error()) + ")");
  }
  const url::Url& u = parsed.value();
  uint16_t default_port = 0;
  if (u.scheme == "http") {
    if (settings.tls) return tls_needs_https(host);
    endpoint->credentials = grpc::InsecureChannelCredentials();
    default_port = 80;
  } else if (u.scheme == "https") {
    if (settings.tls) {
      OMBRIX_RETURN_NOT_OK(check_tls(*settings.tls));
    }
    endpoint->credentials = tls_credentials(settings.tls);
    endpoint->closed_hint = settings.tls && !settings.tls->cert.empty()
                                ? "the server closed the connection: it may not accept the client certificate"
                                : "the server closed the connection: it may require a client certificate";
    default_port = 443;
  } else {
    return ClientError(Status::GenericFailure,
                       "Invalid host `" + host + "`: the scheme must be http or https, not `" + u.scheme + "`");
  }
  if (!u.host || u.host->empty()) {
    return ClientError(Status::GenericFailure, "Invalid host `" + host + "`: it names no server");
  }
  endpoint->target = *u.host + ":" + std::to_string(u.port.value_or(default_port));
  endpoint->share_key = share_key(endpoint->target, u.scheme == "https", settings);
  return std::shared_ptr<const Endpoint>(std::move(endpoint));
}

void connect_channel_async(std::shared_ptr<const Endpoint> endpoint, ConnectDone done) {
  (new ConnectAttempt(std::move(endpoint), std::move(done)))->begin();
}

Result<std::shared_ptr<grpc::Channel>> connect_channel(std::shared_ptr<const Endpoint> endpoint) {
  using Outcome = Result<std::shared_ptr<grpc::Channel>>;
  auto outcome = std::make_shared<std::promise<Outcome>>();
  auto ready = outcome->get_future();
  connect_channel_async(std::move(endpoint), [outcome](Outcome result) { outcome->set_value(std::move(result)); });
  return ready.get();
}

}  // namespace ombrix
