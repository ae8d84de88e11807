// The exported string enums; a member's index is its declaration position.
#pragma once

#include "bridge/convert.h"
#include "kinds.h"

namespace ombrix {

extern const EnumDesc kPointFieldTypeEnum;
extern const EnumDesc kQueryTypeEnum;
extern const EnumDesc kTimeUnitV2Enum;
extern const EnumDesc kTimeUnitV3Enum;
extern const EnumDesc kSerializerEnum;
// Read like the others from option strings, but not exported.
extern const EnumDesc kInt64ModeEnum;

// The member name that messages print ("Float", "UInteger", ...).
const char* field_kind_name(FieldKind kind);
const char* field_kind_value(FieldKind kind);

template <class E>
Result<E> to_enum(napi_env env, napi_value value, const EnumDesc& desc) {
  OMBRIX_TRY(size_t index, to_enum_index(env, value, desc));
  return static_cast<E>(index);
}

}  // namespace ombrix
