// The converted arguments of `write` and the request URL they select.
#pragma once

#include <node_api.h>

#include <chrono>
#include <optional>
#include <string>

#include "bridge/convert.h"
#include "bridge/result.h"
#include "enums.h"
#include "url/url.h"

namespace ombrix {

struct Precision {
  bool v3 = true;  // V3 spells units long ("nanosecond"), V2 short ("ns")
  TimeUnit unit = TimeUnit::Nanosecond;
};

struct WriteOptions {
  std::optional<Precision> precision;
  std::optional<TextMap> headers;
  bool gzip = false;
  std::optional<bool> no_sync;
  std::optional<TextMap> default_tags;  // added to the Points among the lines; strings go as given
  std::optional<std::chrono::milliseconds> write_idle_timeout;  // replaces the client's
};

Result<WriteOptions> to_write_options(napi_env env, napi_value value);

// The host text followed by the endpoint path, parsed as a WHATWG URL, with
// db|bucket, precision and org appended as form-encoded query pairs. Prints
// one line to standard output when the URL does not parse.
Result<url::Url> get_write_path(const std::string& host, const std::string& database,
                                const std::optional<std::string>& org, const std::optional<WriteOptions>& options);

}  // namespace ombrix
