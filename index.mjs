// The ES module entry: the same objects as the CommonJS entry, which stays
// the one place the native module is loaded.
import ombrix from './index.js';

export const {
  OmbrixDbClient,
  Point,
  PointValues,
  Value,
  Serializer,
  PointFieldType,
  QueryType,
  TimeUnitV2,
  TimeUnitV3,
} = ombrix;
export default ombrix;
