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
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <variant>

#include "url/url.h"

namespace ombrix {
namespace {

using std::chrono::system_clock;

// A connection that opens but never finishes its handshake gives up after
// this long (gRPC itself would wait 20 s per attempt, then retry forever).
constexpr auto kReadyWait = std::chrono::seconds(10);
// Bounds the call that asks gRPC why a connection failed.
constexpr auto kDiagnosisWait = std::chrono::seconds(2);

struct Endpoint {
  std::string target;  // "host:port"
  std::shared_ptr<grpc::ChannelCredentials> credentials;
  grpc::ChannelArguments args;
};

void discard_log(gpr_log_func_args*) {}

// Process-wide gRPC setup, once. The module writes no log, so gRPC's own
// stays off unless a developer asks for it with GRPC_VERBOSITY. Between
// calls only gRPC's backup poller reads idle sockets, every 5 s, so
// keep-alive acks would be missed with short timeouts; a thread blocked on a
// completion queue keeps the sockets polled. It lives as long as the process.
void start_grpc() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("GRPC_VERBOSITY") == nullptr) gpr_set_log_function(discard_log);
    auto* queue = new grpc::CompletionQueue();
    std::thread([queue] {
      void* tag = nullptr;
      bool ok = false;
      while (queue->Next(&tag, &ok)) {
      }
    }).detach();
  });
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

Result<Endpoint> create_endpoint(const std::string& host, KeepAlive keep_alive) {
  Endpoint endpoint;
  set_keep_alive(endpoint.args, keep_alive);
  auto parsed = url::parse(host);
  if (!parsed.ok() || (parsed.value().scheme != "http" && parsed.value().scheme != "https")) {
    if (auto authority = bare_authority(host)) {
      endpoint.credentials = grpc::InsecureChannelCredentials();
      endpoint.target = *authority;
      return endpoint;
    }
  }
  if (!parsed.ok()) {
    return ClientError(Status::GenericFailure,
                       "Invalid host `" + host + "`: it does not parse as a URL (" + url::error_name(parsed.error()) + ")");
  }
  const url::Url& u = parsed.value();
  uint16_t default_port = 0;
  if (u.scheme == "http") {
    endpoint.credentials = grpc::InsecureChannelCredentials();
    default_port = 80;
  } else if (u.scheme == "https") {
    grpc::SslCredentialsOptions tls;
    tls.pem_root_certs = system_root_certs();
    endpoint.credentials = grpc::SslCredentials(tls);
    default_port = 443;
  } else {
    return ClientError(Status::GenericFailure,
                       "Invalid host `" + host + "`: the scheme must be http or https, not `" + u.scheme + "`");
  }
  if (!u.host || u.host->empty()) {
    return ClientError(Status::GenericFailure, "Invalid host `" + host + "`: it names no server");
  }
  endpoint.target = *u.host + ":" + std::to_string(u.port.value_or(default_port));
  return endpoint;
}

// gRPC keeps the reason of a failed connection to itself; a call on the
// failed channel reports it without reaching any server.
std::string failure_description(const std::shared_ptr<grpc::Channel>& channel) {
  grpc::GenericStub stub(channel);
  grpc::ClientContext context;
  context.set_deadline(system_clock::now() + kDiagnosisWait);
  grpc::Slice nothing("", 0);
  grpc::ByteBuffer request(&nothing, 1);
  grpc::ByteBuffer response;
  std::promise<grpc::Status> done;
  stub.UnaryCall(&context, "/ombrix.connect/Diagnose", grpc::StubOptions(), &request, &response,
                 [&done](grpc::Status status) { done.set_value(std::move(status)); });
  grpc::Status status = done.get_future().get();
  if (status.error_message().empty()) return "the connection failed";
  return status.error_message();
}

}  // namespace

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

Result<std::shared_ptr<grpc::Channel>> connect_channel(const std::string& host, KeepAlive keep_alive) {
  OMBRIX_TRY(Endpoint endpoint, create_endpoint(host, keep_alive));
  start_grpc();
  auto channel = grpc::CreateCustomChannel(endpoint.target, endpoint.credentials, endpoint.args);
  const auto deadline = system_clock::now() + kReadyWait;
  grpc_connectivity_state state = channel->GetState(true);
  while (state != GRPC_CHANNEL_READY) {
    if (state == GRPC_CHANNEL_TRANSIENT_FAILURE || state == GRPC_CHANNEL_SHUTDOWN) {
      return ClientError(Status::GenericFailure, "error connecting: " + failure_description(channel));
    }
    if (!channel->WaitForStateChange(state, deadline)) {
      return ClientError(Status::GenericFailure,
                         "error connecting: " + endpoint.target + " did not become ready within 10 s");
    }
    state = channel->GetState(true);
  }
  return channel;
}

}  // namespace ombrix
