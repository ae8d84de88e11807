/*
 * Builds HTTP requests for one client and hands them to an HttpLoop that runs on the environment's
 * event loop. Creation checks the token, prepares the default headers and then starts the loop;
 * each post merges the caller's headers with those defaults and fills in the client's settings.
 * The loop is shared between the client and a cleanup hook, so it can outlive the client until its
 * handles are closed.
 */
#include "client/http_client.h"

#include <algorithm>
#include <cstring>

#include "client/user_agent.h"

namespace ombrix {
namespace {

// The sizes are compared first because this form of std::equal would read past the end of a
// shorter `b`.
bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The loop's handles must be closed before the environment's event loop is:
// teardown waits for them through an async cleanup hook, which the loop
// removes once its handles are closed, whichever came first.
struct TeardownHook {
  std::shared_ptr<runtime::HttpLoop> loop;
  // Stays null until the registration succeeds, so the loop's callback can tell whether there is a
  // hook to remove.
  napi_async_cleanup_hook_handle handle = nullptr;
};

void on_teardown(napi_async_cleanup_hook_handle, void* arg) { static_cast<TeardownHook*>(arg)->loop->shut_down(); }

Result<std::shared_ptr<runtime::HttpLoop>> create_loop(napi_env env) {
  uv_loop_t* uv_loop = nullptr;
  OMBRIX_NAPI(napi_get_uv_event_loop(env, &uv_loop), "Failed to get the event loop");
  auto* hook = new TeardownHook();
  // The hook belongs to this callback from here on: nothing else deletes it, neither on_teardown
  // nor the failure path below.
  hook->loop = runtime::HttpLoop::create(uv_loop, [hook] {
    if (hook->handle != nullptr) napi_remove_async_cleanup_hook(hook->handle);
    delete hook;
  });
  if (napi_status s = napi_add_async_cleanup_hook(env, on_teardown, hook, &hook->handle); s != napi_ok) {
    // The callback may delete the hook, and with it the hook's reference, during shut_down, so a
    // local copy keeps the loop alive for the call.
    auto loop = hook->loop;
    loop->shut_down();  // frees the hook once the handles are closed
    return ClientError(s, "Failed to register the HTTP client's cleanup");
  }
  return hook->loop;
}

}  // namespace

bool is_header_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

bool is_header_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7f;
  });
}

Result<std::shared_ptr<HttpClient>> HttpClient::create(napi_env env, const std::string& token, HttpSettings settings) {
  HeaderList defaults;
  defaults.reserve(3);
  std::string authorization = "Token " + token;
  // Checked before create_loop, so that a refused token leaves no loop or cleanup hook behind. An
  // empty token passes, as "Token " holds no control character.
  if (!is_header_value(authorization)) {
    return ClientError(Status::GenericFailure,
                       "Invalid token: it contains a character that is not allowed in an HTTP header value");
  }
  defaults.emplace_back("Authorization", std::move(authorization));
  defaults.emplace_back("Content-Type", "text/plain; charset=utf-8");
  defaults.emplace_back("User-Agent", kUserAgent);
  OMBRIX_TRY(auto loop, create_loop(env));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(defaults), std::move(settings), std::move(loop)));
}

// Dropping loop_ alone would not end the connections, since the cleanup hook may still hold the
// loop.
HttpClient::~HttpClient() { loop_->close(); }

void HttpClient::close() const { loop_->close(); }

void HttpClient::post(std::string url, const HeaderList& headers, std::string body, runtime::HttpDone done,
                      std::shared_ptr<runtime::HttpCancel> cancel,
                      std::optional<std::chrono::milliseconds> idle_timeout) const {
  runtime::HttpRequest request;
  request.cancel = std::move(cancel);
  request.url = std::move(url);
  request.body = std::move(body);
  request.idle_timeout = idle_timeout.value_or(settings_.idle_timeout);
  if (settings_.connect_timeout) request.connect_timeout_ms = static_cast<long>(settings_.connect_timeout->count());
  request.tls = settings_.tls;
  request.proxy = settings_.proxy;
  request.headers.reserve(defaults_.size() + headers.size());
  for (const auto& [name, value] : defaults_) {
    // With a caller's "content-type", the default "Content-Type" is left out here and the caller's
    // is added by the next loop, so the name goes out once. Names repeated within `headers` itself
    // are all kept.
    bool replaced =
        std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
    if (!replaced) request.headers.push_back(name + ": " + value);
  }
  for (const auto& [name, value] : headers) {
    // curl drops a header given with an empty value unless it ends in ';'.
    request.headers.push_back(value.empty() ? name + ";" : name + ": " + value);
  }
  loop_->post(std::move(request), std::move(done));
}

}  // namespace ombrix
