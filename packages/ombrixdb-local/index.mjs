// The ES module entry: the same objects as the CommonJS one.
import local from './lib/index.js';

export const { startServer, parseLineProtocol, LineProtocolError } = local;
export default local;
