/*
 * Converts the options object of a JavaScript call into a ClientOptions. A RecordReader passes
 * each property to a converter for its type, and the first one that fails ends the conversion with
 * its error. An absent property stays nullopt, which leaves the defaults to the code that uses the
 * options. Types and ranges are checked here, while the text of a PEM or a proxy URL passes
 * through unparsed.
 */
#include "client/client_options.h"

#include <cmath>
#include <string>

#include "bridge/convert.h"
#include "enums.h"

namespace ombrix {
namespace {

constexpr double kMaxTimeLimit = 2147483647;  // gRPC and curl take int milliseconds

// A PEM text as a string, or its bytes as a Buffer or other typed array.
Result<std::string> to_pem(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  if (type == napi_string) return to_text(env, value);
  bool typed = false;
  if (type == napi_object && napi_is_typedarray(env, value, &typed) == napi_ok && typed) {
    napi_typedarray_type kind;
    size_t length = 0;
    void* data = nullptr;
    napi_value buffer = nullptr;
    size_t offset = 0;
    OMBRIX_NAPI(napi_get_typedarray_info(env, value, &kind, &length, &data, &buffer, &offset),
                "Failed to read the bytes of a typed array");
    // The length counts elements, which equals the byte count for these one-byte kinds; 10
    // elements of a Uint16Array would lose half of their 20 bytes, so wider kinds fall through to
    // the error. The data pointer already includes the view's offset, and the string copies the
    // bytes.
    if (kind == napi_uint8_array || kind == napi_int8_array || kind == napi_uint8_clamped_array) {
      return std::string(static_cast<const char*>(data), length);
    }
  }
  return ClientError(Status::StringExpected, std::string("Failed to convert JavaScript value of type `") +
                                                 type_name(type) + "` into a PEM text: expected a string or a Buffer");
}

Result<TlsMaterial> to_tls(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  if (type != napi_object) {
    return ClientError(Status::ObjectExpected, std::string("Failed to convert JavaScript value of type `") +
                                                   type_name(type) + "` into TlsOptions");
  }
  RecordReader reader(env, value, "TlsOptions");
  TlsMaterial tls;
  OMBRIX_TRY(auto ca, reader.optional("ca", to_pem));
  OMBRIX_TRY(auto cert, reader.optional("cert", to_pem));
  OMBRIX_TRY(auto key, reader.optional("key", to_pem));
  // A property left out and an empty PEM both end up as an empty string, which for `ca` selects
  // the system's roots.
  tls.ca = ca.value_or("");
  tls.cert = cert.value_or("");
  tls.key = key.value_or("");
  return tls;
}

// A URL, or false for no proxy at all.
Result<ProxyOption> to_proxy_option(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  if (type == napi_string) {
    OMBRIX_TRY(std::string url, to_text(env, value));
    return ProxyOption{std::move(url)};
  }
  if (type == napi_boolean) {
    OMBRIX_TRY(bool on, to_bool(env, value));
    // `false` gives an option without a URL, which differs from no option at all: proxy_for then
    // skips the environment too. `true` falls through to the error.
    if (!on) return ProxyOption{};
  }
  return ClientError(Status::InvalidArg, "expected a proxy URL such as http://host:port, or false");
}

}  // namespace

Result<std::chrono::milliseconds> to_time_limit(napi_env env, napi_value value) {
  OMBRIX_TRY(double ms, to_f64(env, value));
  // The range test is negated as a whole so that NaN, which fails both comparisons, is refused
  // too. 1.5 passes the range but not the trunc test; 2147483648 is one too large.
  if (!(ms >= 1 && ms <= kMaxTimeLimit) || std::trunc(ms) != ms) {
    return ClientError(Status::InvalidArg, "expected a whole number of milliseconds from 1 to 2147483647");
  }
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

Result<ClientOptions> to_client_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, "FlightOptions");
  ClientOptions options;
  OMBRIX_TRY(options.keep_alive_interval, reader.optional("keepAliveInterval", to_u32));
  OMBRIX_TRY(options.keep_alive_timeout, reader.optional("keepAliveTimeout", to_u32));
  OMBRIX_TRY(options.tls, reader.optional("tls", to_tls));
  OMBRIX_TRY(options.connect_timeout, reader.optional("connectTimeoutMs", to_time_limit));
  OMBRIX_TRY(options.response_timeout, reader.optional("responseTimeoutMs", to_time_limit));
  OMBRIX_TRY(options.write_idle_timeout, reader.optional("writeIdleTimeoutMs", to_time_limit));
  OMBRIX_TRY(options.proxy, reader.optional("proxy", to_proxy_option));
  OMBRIX_TRY(options.int64, reader.optional("int64", to_int64_mode));
  return options;
}

Result<Int64Mode> to_int64_mode(napi_env env, napi_value value) {
  return to_enum<Int64Mode>(env, value, kInt64ModeEnum);
}

}  // namespace ombrix
