'use strict';
// The databases of one server, by name, each a catalog of the one engine: in
// memory, or one DuckDB file each under dataDir. A database comes into being
// with its first write.

const fs = require('node:fs');
const path = require('node:path');
const { Engine } = require('./engine.js');
const { Database } = require('./database.js');

class Storage {
  static async open({ dataDir } = {}) {
    if (dataDir) fs.mkdirSync(dataDir, { recursive: true });
    const dir = dataDir ? path.resolve(dataDir) : undefined;
    return new Storage(await Engine.open({ dataDir: dir }), dir);
  }

  constructor(engine, dataDir) {
    this.engine = engine;
    this.dataDir = dataDir;
    this.databases = new Map(); // name -> Promise<Database>
    this.attaching = Promise.resolve();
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

  // Catalogs are attached one at a time.
  open(name) {
    const opening = this.attaching.then(async () => Database.open(this.engine, await this.engine.attach(this.fileOf(name))));
    this.attaching = opening.catch(() => {});
    this.databases.set(name, opening);
    opening.catch(() => this.databases.delete(name));
    return opening;
  }

  // Names come from users: encoding them keeps every name inside dataDir.
  fileOf(name) {
    return this.dataDir ? path.join(this.dataDir, `${encodeURIComponent(name)}.duckdb`) : undefined;
  }

  // Writes in progress end; queries are the caller's to stop first.
  async close() {
    const opened = await Promise.allSettled(this.databases.values());
    this.databases.clear();
    for (const { status, value } of opened) if (status === 'fulfilled') await value.close();
    this.engine.close();
  }
}

module.exports = { Storage };
