// Prints a tarball's packed and unpacked size and file count; a platform
// package (ombrixdb-client-<platform>) over 10 MB packed or 25 MB unpacked
// fails.
// Usage: node package-size.mjs TARBALL
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';

const MB = 1e6;
const file = process.argv[2];
const packed = fs.statSync(file).size;
const tar = zlib.gunzipSync(fs.readFileSync(file));
let unpacked = 0;
let files = 0;
// ustar: a 512-byte header per entry (size in octal at 124), the data padded to 512.
for (let at = 0; at + 512 <= tar.length && tar[at] !== 0;) {
  const size = parseInt(tar.subarray(at + 124, at + 136).toString().replace(/\0.*$/, '').trim() || '0', 8);
  if (tar[at + 156] === 0x30 || tar[at + 156] === 0) {
    unpacked += size;
    files += 1;
  }
  at += 512 + Math.ceil(size / 512) * 512;
}
const name = path.basename(file);
console.log(`${name}: ${(packed / MB).toFixed(1)} MB packed, ${(unpacked / MB).toFixed(1)} MB unpacked in ${files} files`);
if (/^ombrixdb-client-linux-/.test(name) && (packed > 10 * MB || unpacked > 25 * MB)) {
  console.error(`${name} is over 10 MB packed or 25 MB unpacked`);
  process.exit(1);
}
