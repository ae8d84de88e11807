/*
 * Tables that pair each enum member's name with its option string, and two lookups that turn a
 * FieldKind back into either text.
 */
#include "enums.h"

namespace ombrix {

// The rows must keep the order of FieldKind in kinds.h: to_enum casts a row's index straight to
// the enum, so a swapped row would silently change the kind.
const EnumDesc kPointFieldTypeEnum{"PointFieldType",
                                   {{"Float", "float"},
                                    {"Integer", "integer"},
                                    {"UInteger", "uinteger"},
                                    {"String", "string"},
                                    {"Boolean", "boolean"}}};
const EnumDesc kQueryTypeEnum{"QueryType", {{"Sql", "sql"}, {"OmbrixQl", "ombrixql"}, {"FlightSql", "flight_sql"}}};
const EnumDesc kTimeUnitV2Enum{"TimeUnitV2",
                               {{"Second", "s"}, {"Millisecond", "ms"}, {"Microsecond", "us"}, {"Nanosecond", "ns"}}};
const EnumDesc kTimeUnitV3Enum{"TimeUnitV3",
                               {{"Second", "second"},
                                {"Millisecond", "millisecond"},
                                {"Microsecond", "microsecond"},
                                {"Nanosecond", "nanosecond"}}};
const EnumDesc kSerializerEnum{"Serializer", {{"Unsafe", "unsafe"}, {"Library", "library"}, {"Raw", "raw"}}};
const EnumDesc kInt64ModeEnum{"Int64Mode", {{"Auto", "auto"}, {"BigInt", "bigint"}, {"String", "string"}}};

// The kind is the row index, without a range check: FieldKind::UInteger is 2, so members[2] gives
// "UInteger".
const char* field_kind_name(FieldKind kind) { return kPointFieldTypeEnum.members[static_cast<size_t>(kind)].first; }
const char* field_kind_value(FieldKind kind) { return kPointFieldTypeEnum.members[static_cast<size_t>(kind)].second; }

}  // namespace ombrix
