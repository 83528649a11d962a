// Where the page keeps a run's bitmaps: on disk, in a folder of the origin's
// private file system that the browser gives the page (written by the worker,
// web/worker.js, read back here as Files), or, where there is none, in
// memory. Nothing here touches the document.
//
// On disk, each run has a folder of its own, under a name no other run has,
// in the page's folder of runs; the page holds a lock of that name (the Web
// Locks API) for as long as it shows the run, so that no other tab and no
// later run takes the folder from under it. A new run, and Clear, remove
// every folder of a run no page holds: the run shown before in this tab, and
// those of tabs that were closed or reloaded (mid-run too: each run reads
// its own folder only, so nothing of another is ever shown).
'use strict';

// The page's folder of runs in the origin's private file system (as
// web/worker.js names it).
const kRunsFolder = 'celdump-runs';
const kRunLockPrefix = 'celdump-run ';

// How the page can keep bitmaps on disk here: {root} (the origin's private
// file system), or {why} when it cannot: 'none' (this browser gives pages
// no such folder) or 'refused' (it refuses it to this page; `error` says
// how), with `fromDisk` when the page is opened from disk.
async function diskAccess() {
  const fromDisk = location.protocol === 'file:';
  if (!navigator.storage || typeof navigator.storage.getDirectory !== 'function') return {why: 'none', fromDisk};
  try {
    return {root: await navigator.storage.getDirectory(), fromDisk};
  } catch (error) {
    return {why: 'refused', error: String((error && error.name) || error), fromDisk};
  }
}

// Holds the lock `name` until the function it resolves to is called.
function holdLock(name) {
  return new Promise((granted, refused) => {
    navigator.locks.request(name, () => new Promise((release) => granted(release))).catch(refused);
  });
}

// Removes every run's folder that no page holds (at the page's start too:
// those of tabs closed or reloaded); gives how many it could
// not remove yet (a folder whose files a worker that has just ended still
// holds open).
async function clearUnheld(root) {
  const runs = await root.getDirectoryHandle(kRunsFolder, {create: true});
  const names = [];
  for await (const name of runs.keys()) names.push(name);
  let left = 0;
  for (const name of names) {
    await navigator.locks.request(kRunLockPrefix + name, {ifAvailable: true}, async (lock) => {
      if (!lock) return;
      try {
        await runs.removeEntry(name, {recursive: true});
      } catch {
        ++left;
      }
    });
  }
  return left;
}

// Clears as clearUnheld does, again while folders are left, each time after
// twice as long, until none is or about half a minute has passed.
async function clearUnheldSoon(root) {
  for (let waitMs = 50; waitMs < 20000; waitMs *= 2) {
    if (await clearUnheld(root) === 0) return;
    await new Promise((resolve) => setTimeout(resolve, waitMs));
  }
}

// A fresh folder for one run on disk, the previous runs' cleared:
// {root, folder (its handle), name, release (gives up the lock), granted
// (the bytes the browser grants the page on disk, less what it holds)}.
async function newDiskRun(root) {
  const random = new Uint8Array(12);
  crypto.getRandomValues(random);
  const name = [...random].map((byte) => byte.toString(16).padStart(2, '0')).join('');
  const release = await holdLock(kRunLockPrefix + name);
  try {
    // What a worker that has just ended still holds open goes a little later.
    if (await clearUnheld(root) > 0) clearUnheldSoon(root).catch(() => {});
    const runs = await root.getDirectoryHandle(kRunsFolder, {create: true});
    const folder = await runs.getDirectoryHandle(name, {create: true});
    const {quota, usage} = await navigator.storage.estimate();
    return {root, folder, name, release, granted: Math.max(0, quota - usage)};
  } catch (error) {
    release();
    throw error;
  }
}

// Lets a run's folder go: the next clear removes it.
function dropDiskRun(disk) {
  if (!disk) return;
  disk.release();
  clearUnheldSoon(disk.root).catch(() => {});
}

// The File of `segment` in a run's folder, as it is now.
async function segmentFile(disk, segment) {
  return (await disk.folder.getFileHandle(segment)).getFile();
}

// What the page holds on disk and what the browser grants it:
// {used, granted} in bytes, or null where it cannot tell.
async function diskUse() {
  if (!navigator.storage || typeof navigator.storage.estimate !== 'function') return null;
  try {
    const {usage, quota} = await navigator.storage.estimate();
    return {used: usage, granted: quota};
  } catch {
    return null;
  }
}
