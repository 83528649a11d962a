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

// A process's proportional set size, and its own part: its anonymous and
// shared memory (Pss_Anon and Pss_Shmem), without the pages of files (the
// engine's code and data), whose share moves with how many other processes
// on the machine map the same files: other browsers of the same engine.
function processKiB(pid) {
  try {
    const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => {
      const found = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup);
      return found ? Number(found[1]) : null;
    };
    const pss = field('Pss');
    const anon = field('Pss_Anon');
    if (pss !== null) return {pss, own: anon === null ? pss : anon + (field('Pss_Shmem') || 0)};
  } catch {
    // Not readable: the resident set instead.
  }
  try {
    const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    return rss ? {pss: Number(rss[1]), own: Number(rss[1])} : {pss: 0, own: 0};
  } catch {
    return {pss: 0, own: 0};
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

// The tree's proportional set size in MiB, and its own part (processKiB).
export function treeMemory(root) {
  const sum = {pss: 0, own: 0};
  for (const pid of descendants(root)) {
    const kib = processKiB(pid);
    sum.pss += kib.pss / 1024;
    sum.own += kib.own / 1024;
  }
  return sum;
}

export function treeMiB(root) {
  return treeMemory(root).pss;
}

// Samples the tree every `everyMs` until stopped: {peakMiB, ownPeakMiB,
// stop()}, the peaks of its proportional set size and of its own part. A
// tree past `killAtMiB` is killed at once (the machine is shared): the run
// then fails, with the peak seen.
export function sampleTree(root, {everyMs = 200, killAtMiB = 3072} = {}) {
  const sampler = {peakMiB: 0, ownPeakMiB: 0, killed: false};
  const sample = () => {
    const now = treeMemory(root);
    sampler.peakMiB = Math.max(sampler.peakMiB, now.pss);
    sampler.ownPeakMiB = Math.max(sampler.ownPeakMiB, now.own);
  };
  sample();
  const timer = setInterval(() => {
    sample();
    if (sampler.peakMiB > killAtMiB && !sampler.killed) {
      sampler.killed = true;
      killTree(root);
    }
  }, everyMs);
  // Stopped once: stopped again, it gives the same peak.
  let stopped = false;
  sampler.stop = () => {
    if (!stopped) {
      stopped = true;
      clearInterval(timer);
      sample();
    }
    return sampler.peakMiB;
  };
  return sampler;
}
