// The local server's command line in a child process, for the tests of its
// flags.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CLI = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'packages', 'ombrixdb-local',
  'lib', 'cli.js');

// Starts `ombrixdb-local ...args`; resolves to the child and the URL it says it listens on.
export async function startCli(args, stderr = 'pipe') {
  const child = spawn(process.execPath, [CLI, ...args], { stdio: ['ignore', 'pipe', stderr] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (https?:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
    child.once('exit', (code) => reject(new Error(`exited early with ${code}: ${out}`)));
  }).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
  return { child, url };
}
