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

// What each chunk of the result stream holds: one row, or the rows of a
// batch (or of several small ones) as an array.
enum class ChunkForm { Row = 0, Batch = 1 };

// The per-call options of query and queryAsync. `signal` is lib/client.js's.
struct QueryOptions {
  std::optional<std::chrono::milliseconds> response_timeout;  // replaces the client's
  std::optional<Int64Mode> int64;                             // replaces the client's
  std::optional<ChunkForm> chunk;
};

Result<QueryOptions> to_query_options(napi_env env, napi_value value);

// Compact JSON, members sorted by name, e.g.
// {"database":"db1","query_type":"sql","sql_query":"SELECT 1"}
std::string build_ticket(const QueryPayload& payload);

}  // namespace ombrix
