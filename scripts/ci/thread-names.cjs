// The threads of this process by name ({ node: 7, event_engine: 2, ... }),
// from /proc/self/task/*/comm; used by test/threads.test.mjs's child and by
// the package check.
'use strict';
const fs = require('node:fs');

function threadNames() {
  const names = {};
  for (const task of fs.readdirSync('/proc/self/task')) {
    const name = fs.readFileSync(`/proc/self/task/${task}/comm`, 'utf8').trim();
    names[name] = (names[name] ?? 0) + 1;
  }
  return names;
}

module.exports = { threadNames };
