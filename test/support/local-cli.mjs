// The local server's command line in a child process, for the tests of its
// flags.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const CLI = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'packages', 'ombrixdb-local',
  'lib', 'cli.js');

// Starts `ombrixdb-local ...args`; resolves to the child, the URL it says it
// listens on and its whole banner (which ends with where the data lives).
export async function startCli(args, stderr = 'pipe') {
  const child = spawn(process.execPath, [CLI, ...args], { stdio: ['ignore', 'pipe', stderr] });
  const started = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (https?:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (m && /\n {2}data in .*\n/.test(out)) resolve({ url: m[1], banner: out });
    });
    child.once('exit', (code) => reject(new Error(`exited early with ${code}: ${out}`)));
  }).catch((e) => {
    child.kill('SIGKILL');
    throw e;
  });
  return { child, ...started };
}
