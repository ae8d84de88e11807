'use strict';
// The databases of one server, by name: in memory, or one DuckDB file each
// under dataDir. A database comes into being with its first write.

const fs = require('node:fs');
const path = require('node:path');
const { Database } = require('./database.js');

class Storage {
  constructor({ dataDir } = {}) {
    this.dataDir = dataDir;
    this.databases = new Map(); // name -> Promise<Database>
    if (dataDir) fs.mkdirSync(dataDir, { recursive: true });
  }

  // The database of that name, or undefined when nothing was ever written to it.
  get(name) {
    if (this.databases.has(name)) return this.databases.get(name);
    if (!name.isWellFormed()) return Promise.resolve(undefined);
    const file = this.fileOf(name);
    if (file && fs.existsSync(file)) return this.open(name);
    return Promise.resolve(undefined);
  }

  getOrCreate(name) {
    return this.databases.get(name) ?? this.open(name);
  }

  open(name) {
    const opening = Database.open(this.fileOf(name) ?? ':memory:');
    this.databases.set(name, opening);
    opening.catch(() => this.databases.delete(name));
    return opening;
  }

  // Names come from users: encoding them keeps every name inside dataDir.
  fileOf(name) {
    return this.dataDir ? path.join(this.dataDir, `${encodeURIComponent(name)}.duckdb`) : undefined;
  }

  async close() {
    const opened = await Promise.allSettled(this.databases.values());
    this.databases.clear();
    for (const { status, value } of opened) if (status === 'fulfilled') await value.close();
  }
}

module.exports = { Storage };
