// The field value rules that Point and PointValues share: what the generic
// setters accept, the stored value for an input, and a stored value in
// JavaScript.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "bridge/classes.h"
#include "point/record.h"

namespace ombrix {

// What the generic setters accept; a number is always a Float.
using FieldInput = std::variant<bool, double, std::string>;

Result<FieldInput> to_field_input(napi_env env, napi_value value);
// The stored value for an input, given an optional requested kind; a kind
// other than the input's own is a mismatch and nothing converts.
Result<FieldValue> field_from_input(FieldInput input, std::optional<FieldKind> kind);
Result<napi_value> field_to_js(napi_env env, const FieldValue& value);
// null when absent; a stored value of another kind is a mismatch.
Result<napi_value> typed_field_to_js(napi_env env, const PointRecord& record, const std::string& name, FieldKind kind);

}  // namespace ombrix
