// What a process of this machine uses now, from /proc: resident memory, its
// peak, threads, and the CPU time it has had.
import fs from 'node:fs';

const MiB = 1024 * 1024;

export function processStatus(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return { rss: (field('VmRSS') * 1024) / MiB, peak: (field('VmHWM') * 1024) / MiB, threads: field('Threads') };
}

// User and system time in clock ticks.
export function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}
