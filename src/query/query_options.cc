#include "query/query_options.h"

#include <algorithm>

#include "client/client_options.h"

namespace ombrix {
namespace {

const EnumDesc kChunkFormEnum{"Chunk", {{"Row", "row"}, {"Batch", "batch"}}};

Result<ChunkForm> to_chunk_form(napi_env env, napi_value value) {
  return to_enum<ChunkForm>(env, value, kChunkFormEnum);
}

// The ticket form of each query language, by QueryType index.
const char* const kTicketQueryTypes[] = {"sql", "ombrixQl", "flightSql"};

Result<QueryType> to_query_type(napi_env env, napi_value value) {
  return to_enum<QueryType>(env, value, kQueryTypeEnum);
}

// Listing the names of a non-object would throw a bare TypeError.
Result<TextMap> to_params(napi_env env, napi_value value) {
  OMBRIX_TRY(napi_valuetype type, type_of(env, value));
  // Functions pass because they can carry properties too. null has a type of its own in Node-API,
  // so it is refused here.
  if (type != napi_object && type != napi_function) {
    return ClientError(Status::ObjectExpected, "Failed to get property names of given object");
  }
  return to_text_map(env, value);
}

void append_json_string(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the `< 0x20`
  // test and be escaped. As it is, they are copied unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

void append_member(std::string& out, const char* name, const std::string& value) {
  // A size of 1 means only the opening brace is there, so the first member gets no comma. This
  // works only for the outermost object.
  if (out.size() > 1) out.push_back(',');
  append_json_string(out, name);
  out.push_back(':');
  append_json_string(out, value);
}

}  // namespace

Result<QueryPayload> to_query_payload(napi_env env, napi_value value) {
  // Reading a property of undefined or null would throw a bare TypeError.
  if (is_nullish(env, value)) {
    return ClientError(Status::ObjectExpected, "Failed to get property with field `database` on QueryPayload.database");
  }
  RecordReader reader(env, value, "QueryPayload");
  QueryPayload payload;
  OMBRIX_TRY(payload.database, reader.required("database", to_text));
  OMBRIX_TRY(payload.query, reader.required("query", to_text));
  // An absent type stays empty, and build_ticket then uses the first query type.
  OMBRIX_TRY(payload.type, reader.optional("type", to_query_type));
  OMBRIX_TRY(payload.params, reader.optional("params", to_params));
  return payload;
}

Result<QueryOptions> to_query_options(napi_env env, napi_value value) {
  RecordReader reader(env, value, "QueryOptions");
  QueryOptions options;
  OMBRIX_TRY(options.response_timeout, reader.optional("responseTimeoutMs", to_time_limit));
  OMBRIX_TRY(options.int64, reader.optional("int64", to_int64_mode));
  OMBRIX_TRY(options.chunk, reader.optional("chunk", to_chunk_form));
  return options;
}

std::string build_ticket(const QueryPayload& payload) {
  std::string out = "{";
  append_member(out, "database", payload.database);
  if (payload.params) {
    // Sorting needs a copy because the payload is const. Params given as b, a are written as a, b,
    // so their order does not affect the ticket.
    auto params = *payload.params;
    std::sort(params.begin(), params.end());
    // Present but empty params still write an empty object, while absent ones leave the member
    // out.
    out += ",\"params\":{";
    for (size_t i = 0; i < params.size(); ++i) {
      if (i > 0) out.push_back(',');
      append_json_string(out, params[i].first);
      out.push_back(':');
      append_json_string(out, params[i].second);
    }
    out.push_back('}');
  }
  // The enum value indexes kTicketQueryTypes directly, so a new QueryType needs an entry there.
  size_t type_index = payload.type ? static_cast<size_t>(*payload.type) : 0;
  append_member(out, "query_type", kTicketQueryTypes[type_index]);
  append_member(out, "sql_query", payload.query);
  out.push_back('}');
  return out;
}

}  // namespace ombrix
