// The enum kinds as plain C++ values, for layers that know nothing of
// Node-API; a member's index is its declaration position in the JS enum.
#pragma once

namespace ombrix {

enum class FieldKind { Float = 0, Integer = 1, UInteger = 2, String = 3, Boolean = 4 };
enum class QueryType { Sql = 0, OmbrixQl = 1, FlightSql = 2 };
enum class TimeUnit { Second = 0, Millisecond = 1, Microsecond = 2, Nanosecond = 3 };
enum class SerializerKind { Unsafe = 0, Library = 1, Raw = 2 };
// How 64-bit integers and the counts of time-like columns reach JavaScript.
enum class Int64Mode { Auto = 0, BigInt = 1, String = 2 };

}  // namespace ombrix
