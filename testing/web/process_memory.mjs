// The memory of a browser: the sum, over every process of the tree below a
// process (that one included), of its proportional set size (each shared
// page counted once across the processes that share it), sampled while a run
// goes on; its peak in MiB. And the tree's processes, stopped or killed.
import fs from 'node:fs';

// The process `root` and every process below it, parents first.
export function descendants(root) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(fs.readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // The process has ended.
    }
  }
  const all = [root];
  for (let at = 0; at < all.length; ++at) all.push(...(children.get(all[at]) || []));
  return all;
}

function processKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const pss = /^Pss:\s+(\d+) kB/m.exec(rollup);
    if (pss) return Number(pss[1]);
  } catch {
    // Not readable: the resident set instead.
  }
  try {
    const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return rss ? Number(rss[1]) : 0;
  } catch {
    return 0;
  }
}

// Kills every process of the tree below `root`, and it, the last first.
export function killTree(root) {
  for (const pid of descendants(root).reverse()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // Gone already.
    }
  }
}

// Those of `pids` that still run (a zombie has ended).
export function stillRunning(pids) {
  return pids.filter((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1][0] !== 'Z';
    } catch {
      return false;
    }
  });
}

export function treeMiB(root) {
  return descendants(root).reduce((sum, pid) => sum + processKiB(pid), 0) / 1024;
}

// Samples the tree every `everyMs` until stopped: {peakMiB, stop()}. A tree
// past `killAtMiB` is killed at once (the machine is shared): the run then
// fails, with the peak seen.
export function sampleTree(root, {everyMs = 200, killAtMiB = 3072} = {}) {
  const sampler = {peakMiB: treeMiB(root), killed: false};
  const timer = setInterval(() => {
    sampler.peakMiB = Math.max(sampler.peakMiB, treeMiB(root));
    if (sampler.peakMiB > killAtMiB && !sampler.killed) {
      sampler.killed = true;
      killTree(root);
    }
  }, everyMs);
  sampler.stop = () => {
    clearInterval(timer);
    sampler.peakMiB = Math.max(sampler.peakMiB, treeMiB(root));
    return sampler.peakMiB;
  };
  return sampler;
}
