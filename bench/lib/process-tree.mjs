// The program's processes as /proc shows them: a process and everything it started (WebKit's web
// and network processes), their CPU time, and a wait for them to go quiet after start-up.
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(name, {
        parent: fields[1],
        command: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')),
        cpu: (Number(fields[11]) + Number(fields[12])) / 100,
      });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

/** The process `rootPid` and its descendants: { pid, parent, command, cpu } each. */
export function processTree(rootPid) {
  const table = processTable();
  const found = [];
  const pending = [String(rootPid)];
  while (pending.length > 0) {
    const pid = pending.pop();
    if (!table.has(pid)) continue;
    found.push({ pid, ...table.get(pid) });
    for (const [child, entry] of table) if (entry.parent === pid) pending.push(child);
  }
  return found;
}

/** CPU seconds used so far by `rootPid` and its descendants. */
export function treeCpuSeconds(rootPid) {
  return processTree(rootPid).reduce((sum, p) => sum + p.cpu, 0);
}

// Start-up (first paint, shader set-up in a software renderer) goes on for seconds after the page
// answers. Waits until two seconds in a row pass with under 50 ms of CPU used by the whole tree,
// at most `maxSeconds`.
export async function settle(rootPid, maxSeconds = 30) {
  let before = treeCpuSeconds(rootPid);
  let quiet = 0;
  for (let waited = 0; waited < maxSeconds && quiet < 2; waited++) {
    await sleep(1000);
    const now = treeCpuSeconds(rootPid);
    quiet = now - before < 0.05 ? quiet + 1 : 0;
    before = now;
  }
}
