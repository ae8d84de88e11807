#!/usr/bin/env bash
# Packs the module and installs the tarball into an empty project, as a user
# would get it, then writes and queries through the bundled local server.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
tarball="$dir/$(npm pack --silent --pack-destination "$dir" | tail -n 1)"
cd "$dir"
npm init -y >/dev/null
HOME="$dir" npm install --no-audit --no-fund "$tarball" >install.log 2>&1 || { tail -40 install.log; exit 1; }
node -e "
const { OmbrixDbClient } = require('ombrixdb-client');
const { startServer } = require(process.argv[1]);
(async () => {
  const server = await startServer();
  try {
    const client = new OmbrixDbClient(server.url);
    await client.write(['m f=1 1'], 'db');
    const rows = [];
    for await (const row of client.query({ database: 'db', query: 'SELECT * FROM m' })) rows.push(row);
    if (rows.length !== 1 || rows[0].f !== 1) throw new Error('unexpected rows ' + JSON.stringify(rows));
    console.log('installed package works: wrote and read back', JSON.stringify(rows));
  } finally {
    await server.close();
  }
})().catch((e) => { console.error(e); process.exit(1); });
" "$repo/packages/ombrixdb-local"
