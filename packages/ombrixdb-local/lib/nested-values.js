'use strict';
// Lists and structs of a result as Arrow List and Struct columns, built from
// the engine's values. Their members keep their kinds where Arrow has a plain
// counterpart (numbers, text, booleans, lists, structs) and become text
// otherwise.

const arrow = require('apache-arrow');
const { DuckDBTypeId } = require('@duckdb/node-api');

const same = (v) => v;
const SCALARS = new Map([
  [DuckDBTypeId.BOOLEAN, [() => new arrow.Bool(), same]],
  [DuckDBTypeId.TINYINT, [() => new arrow.Int8(), same]],
  [DuckDBTypeId.SMALLINT, [() => new arrow.Int16(), same]],
  [DuckDBTypeId.INTEGER, [() => new arrow.Int32(), same]],
  [DuckDBTypeId.BIGINT, [() => new arrow.Int64(), same]],
  [DuckDBTypeId.UTINYINT, [() => new arrow.Uint8(), same]],
  [DuckDBTypeId.USMALLINT, [() => new arrow.Uint16(), same]],
  [DuckDBTypeId.UINTEGER, [() => new arrow.Uint32(), same]],
  [DuckDBTypeId.UBIGINT, [() => new arrow.Uint64(), same]],
  [DuckDBTypeId.FLOAT, [() => new arrow.Float32(), same]],
  [DuckDBTypeId.DOUBLE, [() => new arrow.Float64(), same]],
  [DuckDBTypeId.DECIMAL, [() => new arrow.Float64(), (v) => v.toDouble()]],
  [DuckDBTypeId.VARCHAR, [() => new arrow.Utf8(), same]],
]);

const NESTED = new Set([DuckDBTypeId.LIST, DuckDBTypeId.ARRAY, DuckDBTypeId.STRUCT]);

// { type, convert } for an engine type: the Arrow type, and the conversion of
// a non-null engine value to what an Arrow builder of that type appends.
function arrowKind(duckType) {
  const { typeId } = duckType;
  if (typeId === DuckDBTypeId.LIST || typeId === DuckDBTypeId.ARRAY) {
    const item = arrowKind(duckType.valueType);
    return {
      type: new arrow.List(new arrow.Field('item', item.type, true)),
      convert: (v) => v.items.map((x) => (x === null ? null : item.convert(x))),
    };
  }
  if (typeId === DuckDBTypeId.STRUCT) {
    const names = duckType.entryNames;
    const members = duckType.entryTypes.map(arrowKind);
    return {
      type: new arrow.Struct(names.map((name, i) => new arrow.Field(name, members[i].type, true))),
      convert: (v) => Object.fromEntries(names.map((name, i) => {
        const x = v.entries[name];
        return [name, x === null ? null : members[i].convert(x)];
      })),
    };
  }
  const scalar = SCALARS.get(typeId);
  if (scalar) return { type: scalar[0](), convert: scalar[1] };
  return { type: new arrow.Utf8(), convert: String };
}

// The Arrow data of `values` (engine values or null) of an engine type.
function nestedData({ type, convert }, values) {
  const builder = arrow.makeBuilder({ type, nullValues: [null] });
  for (const v of values) builder.append(v === null ? null : convert(v));
  return builder.finish().flush();
}

module.exports = { arrowKind, nestedData, NESTED };
