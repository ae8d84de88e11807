// Prints the package.json of an empty user project that depends on the packed
// client. The platform packages' tarballs stand in for the registry through
// overrides: npm still reads each one's os, cpu and libc and installs only
// the one that fits, as it would from the registry.
// With OFFERED "none", no platform package is offered: npm looks for them in
// the registry and, finding none, skips them (a platform without a package).
// Usage: node user-project.mjs DIR VERSION [all|none]   (DIR holds the tarballs)
import fs from 'node:fs';
import path from 'node:path';

const [dir, version, offered = 'all'] = process.argv.slice(2);
const tarball = (name) => `file:${path.join(dir, `${name}-${version}.tgz`)}`;
const platforms = fs.readdirSync(dir).map((f) => /^(ombrixdb-client-.+)-\d+\.\d+\.\d+.*\.tgz$/.exec(f)?.[1]).filter(Boolean);
if (platforms.length === 0) throw new Error(`no platform package in ${dir}`);
console.log(JSON.stringify({
  name: 'user-project',
  version: '1.0.0',
  private: true,
  dependencies: { 'ombrixdb-client': tarball('ombrixdb-client') },
  overrides: offered === 'none' ? {} : Object.fromEntries(platforms.map((name) => [name, tarball(name)])),
}, null, 2));
