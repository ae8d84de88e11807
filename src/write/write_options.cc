/*
 * Reads the options of a write from JavaScript and derives the request URL from them. Conversion
 * stops at the first field that fails, and absent optional fields stay unset so that
 * get_write_path can apply the defaults. The endpoint and the spelling of the unit are chosen
 * independently of each other. The parsed endpoint is cached per thread without its query, which
 * is appended to a copy for each request.
 */
#include "write/write_options.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "client/client_options.h"
#include "url/url.h"

namespace ombrix {
namespace {

// The `type` text picks the enum that `field0` is checked against, so it has to be read first. The
// unit given to the initializer is replaced before the function returns.
Result<Precision> to_precision(napi_env env, napi_value value) {
  RecordReader reader(env, value, "Precision");
  OMBRIX_TRY(std::string type, reader.required("type", to_text));
  if (type != "V2" && type != "V3") return ClientError(Status::InvalidArg, "Unknown variant `" + type + "`");
  Precision precision{type == "V3", TimeUnit::Nanosecond};
  OMBRIX_TRY(std::optional<napi_value> field0, reader.get("field0"));
  if (!field0) return ClientError(Status::InvalidArg, "Missing field `field0`");
  OMBRIX_TRY(precision.unit, to_enum<TimeUnit>(env, *field0, precision.v3 ? kTimeUnitV3Enum : kTimeUnitV2Enum));
  return precision;
}

const char* precision_text(const Precision& precision) {
  const EnumDesc& units = precision.v3 ? kTimeUnitV3Enum : kTimeUnitV2Enum;
  // The unit's numeric value is the index into the table, so the members of both enums must stand
  // in the order of TimeUnit.
  return units.members[static_cast<size_t>(precision.unit)].second;
}

// The writes of a client parse the same endpoint every time: the last one
// parsed on this thread is kept.
url::Result<url::Url> parse_endpoint(std::string text) {
  // Requests are built on worker threads as well as on the calling one; a cache for each thread
  // needs no lock.
  thread_local std::string last_text;
  thread_local std::optional<url::Url> last;
  // Returns a copy, so the query pairs the caller appends never reach the cached URL.
  if (last && text == last_text) return *last;
  auto parsed = url::parse(text);
  // Failures are not remembered: a bad endpoint is parsed again each time and leaves the last good
  // one in place.
  if (parsed.ok()) {
    last = parsed.value();
    last_text = std::move(text);
  }
  return parsed;
}

}  // namespace

Result<WriteOptions> to_write_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, "WriteOptions");
  WriteOptions options;
  OMBRIX_TRY(options.precision, reader.optional("precision", to_precision));
  OMBRIX_TRY(options.headers, reader.optional("headers", to_text_map));
  OMBRIX_TRY(options.gzip, reader.required("gzip", to_bool));
  OMBRIX_TRY(options.no_sync, reader.optional("noSync", to_bool));
  OMBRIX_TRY(options.default_tags, reader.optional("defaultTags", to_text_map));
  OMBRIX_TRY(options.write_idle_timeout, reader.optional("writeIdleTimeoutMs", to_time_limit));
  return options;
}

Result<url::Url> get_write_path(const std::string& host, const std::string& database,
                                const std::optional<std::string>& org, const std::optional<WriteOptions>& options) {
  // Without options the newer endpoint and nanoseconds; with options the
  // endpoint follows noSync alone.
  bool no_sync = options ? options->no_sync.value_or(false) : true;
  Precision precision = options && options->precision ? *options->precision : Precision{};
  // "http://h:8181/" names the same server as "http://h:8181": its slash must
  // not make the path "//api/...".
  std::string_view base = host;
  while (base.ends_with('/')) base.remove_suffix(1);
  auto parsed = parse_endpoint(std::string(base) + (no_sync ? "/api/v3/write_lp" : "/api/v2/write"));
  if (!parsed.ok()) {
    std::string line = std::string("Error occurred in get_write_path: ") + url::error_name(parsed.error()) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return ClientError(Status::GenericFailure, "Error parsing URL");
  }
  url::Url& u = parsed.value();
  // The database goes out as `db` to the v3 endpoint and as `bucket` to the v2 one. Form encoding
  // turns a space into a plus: "my db" gives "db=my+db".
  url::FormPairs pairs{{no_sync ? "db" : "bucket", database}, {"precision", precision_text(precision)}};
  if (org) pairs.emplace_back("org", *org);
  url::append_query_pairs(u, pairs);
  return std::move(u);
}

}  // namespace ombrix
