#include "point/point.h"

#include "enums.h"
#include "point/line_protocol.h"
#include "point/record_members.h"

namespace ombrix {
namespace {

using record_members::member;

// A line buffer larger than this is not kept for the next call.
constexpr size_t kKeptLineCapacity = 64 * 1024;

// An empty text leaves the measurement as it was.
Result<napi_value> set_measurement(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::string text, to_text(env, args[0]));
  if (!text.empty()) record.measurement = std::move(text);
  return no_result();
}

Result<napi_value> to_line_protocol_member(napi_env env, const CallArgs& args, PointRecord& record) {
  OMBRIX_TRY(std::optional<TimeUnit> precision, to_optional(env, args[0], [](napi_env e, napi_value v) {
               return to_enum<TimeUnit>(e, v, kTimeUnitV2Enum);
             }));
  OMBRIX_TRY(std::optional<TextMap> default_tags, to_optional(env, args[1], to_text_map));
  // Reused between calls on this thread: the text is copied into the
  // JavaScript string at once.
  static thread_local std::string line;
  line.clear();
  if (!to_line_protocol(record, precision, default_tags ? &*default_tags : nullptr, line)) return js_null(env);
  auto text = js_text(env, line);
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
  return text;
}

ClassDesc make_desc() {
  ClassDesc desc{"Point", "Point", record_members::shared_properties<point_class>()};
  auto& props = desc.properties;
  props.push_back({.name = "measurement",
                   .getter = member<point_class, 0, record_members::measurement>,
                   .setter = member<point_class, 1, set_measurement>});
  props.push_back({.name = "timestamp",
                   .getter = member<point_class, 0, record_members::timestamp>,
                   .setter = member<point_class, 1, record_members::set_timestamp>});
  props.push_back({.name = "toLineProtocol", .method = member<point_class, 2, to_line_protocol_member>});
  return desc;
}

}  // namespace

const ClassDesc& point_class() {
  static const ClassDesc desc = make_desc();
  return desc;
}

}  // namespace ombrix
