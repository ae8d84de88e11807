// Types for the ES module entry: the same declarations as the CommonJS one.
export * from './index.js';
import * as local from './index.js';
export default local;
