// The enum kinds as plain C++ values, for layers that know nothing of
// Node-API; a member's index is its declaration position in the JS enum.
#pragma once

namespace ombrix {

enum class FieldKind { Float = 0, Integer = 1, UInteger = 2, String = 3, Boolean = 4 };
enum class QueryType { Sql = 0, OmbrixQl = 1, FlightSql = 2 };
enum class TimeUnit { Second = 0, Millisecond = 1, Microsecond = 2, Nanosecond = 3 };
enum class SerializerKind { Unsafe = 0, Library = 1, Raw = 2 };

}  // namespace ombrix
