// The query payload as JavaScript passes it, and the JSON ticket built from it.
#pragma once

#include <node_api.h>

#include <chrono>
#include <optional>
#include <string>

#include "bridge/convert.h"
#include "bridge/result.h"
#include "enums.h"

namespace ombrix {

struct QueryPayload {
  std::string database;
  std::string query;
  std::optional<QueryType> type;
  std::optional<TextMap> params;
};

Result<QueryPayload> to_query_payload(napi_env env, napi_value value);

// The per-call options of queryAsync.
struct QueryOptions {
  std::optional<std::chrono::milliseconds> response_timeout;  // replaces the client's
};

Result<QueryOptions> to_query_options(napi_env env, napi_value value);

// Compact JSON, members sorted by name, e.g.
// {"database":"db1","query_type":"sql","sql_query":"SELECT 1"}
std::string build_ticket(const QueryPayload& payload);

}  // namespace ombrix
