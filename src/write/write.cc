#include "write/write.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/promise.h"
#include "client/client.h"
#include "client/http_client.h"
#include "write/gzip.h"
#include "write/join_lines.h"
#include "write/write_options.h"

namespace ombrix {
namespace {

struct Written {};

// Everything the task needs, owned: it outlives the call.
struct WriteJob {
  std::string host;
  std::shared_ptr<HttpClient> http_client;
  std::string body;
  std::string database;
  std::optional<WriteOptions> options;
  std::optional<std::string> org;
};

Result<HeaderList> request_headers(const WriteJob& job) {
  HeaderList headers;
  bool gzip = job.options && job.options->gzip;
  if (job.options && job.options->headers) {
    for (auto& [name, value] : *job.options->headers) {
      if (!is_header_name(name)) {
        return ClientError(Status::GenericFailure, "Invalid header name `" + name + "` in WriteOptions.headers");
      }
      if (!is_header_value(value)) {
        return ClientError(Status::GenericFailure, "Invalid value for header `" + name + "` in WriteOptions.headers");
      }
      headers.emplace_back(name, value);
    }
  }
  if (gzip) headers.emplace_back("Content-Encoding", "gzip");
  return headers;
}

Result<Written> judge(runtime::HttpResponse response) {
  if (response.status == 200 || response.status == 204) return Written{};
  if (response.status == 0) {
    return ClientError(Status::Cancelled, "").with_cause(ClientError(Status::GenericFailure, response.error));
  }
  std::string detail = "The server answered with HTTP status " + std::to_string(response.status);
  if (!response.body_start.empty()) detail += ": " + response.body_start;
  return ClientError(Status::GenericFailure, response.status == 401 ? "Unauthorized" : "Unknown")
      .with_cause(ClientError(Status::GenericFailure, std::move(detail)));
}

// Builds and hands over the request; the request itself waits on the I/O thread.
void run_write(WriteJob job, Completion<Written> completion) {
  auto url = get_write_path(job.host, job.database, job.org, job.options);
  if (!url.ok()) return completion.complete(std::move(url).error());
  // A URL such as "localhost:8181/api" parses with scheme "localhost" and no
  // host: there is no server to send it to.
  if (!url.value().host || (url.value().scheme != "http" && url.value().scheme != "https")) {
    return completion.complete(
        ClientError(Status::Cancelled, "")
            .with_cause(ClientError(Status::GenericFailure,
                                    "The URL `" + url.value().href() + "` names no HTTP server to send the write to")));
  }
  auto headers = request_headers(job);
  if (!headers.ok()) return completion.complete(std::move(headers).error());
  if (job.options && job.options->gzip) {
    auto compressed = gzip(job.body);
    if (!compressed.ok()) return completion.complete(std::move(compressed).error());
    job.body = std::move(compressed).value();
  }
  auto shared = std::make_shared<Completion<Written>>(std::move(completion));
  job.http_client->post(
      url.value().href(), headers.value(), std::move(job.body),
      [shared](runtime::HttpResponse response) { shared->complete(judge(std::move(response))); },
      job.options ? job.options->write_idle_timeout : std::nullopt);
}

Result<napi_ref> reference_this(napi_env env, napi_value self) {
  if (self == nullptr) return ClientError(Status::InvalidArg, "referenced ptr is null");
  napi_ref ref = nullptr;
  OMBRIX_NAPI(napi_create_reference(env, self, 1, &ref), "failed to create napi ref");
  return ref;
}

Result<WriteJob> convert_args(napi_env env, const CallArgs& args, const NativeClient& client) {
  WriteJob job;
  OMBRIX_TRY(job.body, join_lines(env, args[0]));
  OMBRIX_TRY(job.database, to_text(env, args[1]));
  OMBRIX_TRY(job.options, to_optional(env, args[2], to_write_options));
  OMBRIX_TRY(job.org, to_optional(env, args[3], to_text));
  job.host = client.host;
  job.http_client = client.http_client;
  return job;
}

}  // namespace

napi_value client_write(napi_env env, napi_callback_info info) {
  return guard(env, [&]() -> Result<napi_value> {
    OMBRIX_TRY(CallArgs args, get_args(env, info, 4));
    OMBRIX_TRY(napi_ref self_ref, reference_this(env, args.self));
    auto client = unwrap<NativeClient>(env, args.self, client_class());
    auto job = client.ok() ? convert_args(env, args, *client.value()) : Result<WriteJob>(std::move(client).error());
    if (!job.ok()) {
      detail::release_keep_alive(env, self_ref);
      return std::move(job).error();
    }
    auto shared_job = std::make_shared<WriteJob>(std::move(job).value());
    // Only compression is worth a worker thread; the rest of the task takes
    // less time than the hop to one.
    bool compress = shared_job->options && shared_job->options->gzip;
    auto start = [shared_job](Completion<Written> completion) {
      run_write(std::move(*shared_job), std::move(completion));
    };
    auto resolve = [](napi_env e, Written) { return js_undefined(e); };
    return compress ? spawn_promise<Written>(env, start, resolve, self_ref)
                    : start_promise_here<Written>(env, start, resolve, self_ref);
  });
}

}  // namespace ombrix
