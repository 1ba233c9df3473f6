// memory.mjs - a measurement, not a test: the page in a headless Chromium compresses a file
// of 1 GiB and restores the result, and this reports, beside the sizes and times, the wasm
// memory of the worker and the peak memory of the tab (its renderer process, where the page
// and its worker run) and of the browser process (which keeps the Blobs). The file is made in the page from one MiB of seeded
// random bytes repeated, never written to disk; the compressed result is downloaded and
// picked again, as a person would, and the restored download compared with the input.
//
//   cmake --workflow --preset wasm && node web/test/memory.mjs [MiB]
//
// Peaks are the kernel's (VmHWM), set back to the current size before each direction.
import {
  createReadStream, existsSync, readdirSync, readFileSync, rmSync, writeFileSync,
} from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
process.env.LZSS_JS_PACKAGE ??= join(root, 'build/wasm/package');
process.env.LZSS_WEB_SITE ??= join(root, 'build/wasm/site');
process.env.LZSS_TEST_WORK ??= join(root, 'build/wasm/js/work');
const { makeData } = await import('../../js/test/support.js');
const { openPage } = await import('./browser.js');

const kMiB = 1 << 20;
const mebibytes = Number(process.argv[2] ?? 1024);
const part = makeData('random', kMiB, 12345);

// Chromium's processes: the browser's and all below it, by pid.
function processesBelow(pid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // Gone since the listing.
    }
  }
  const below = [pid];
  for (let i = 0; i < below.length; ++i) {
    for (const [child, parent] of parents) if (parent === below[i]) below.push(child);
  }
  return below;
}

function statusKiB(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${field}:\\s+(\\d+)`, 'm'));
    return line ? Number(line[1]) : 0;
  } catch {
    return 0;
  }
}

function isRenderer(pid) {
  try {
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
}

const session = await openPage('memory');
const { page, browser } = session;
const browserPid = browser.process().pid;
const mib = (kib) => `${(kib / 1024).toFixed(0)} MiB`;

function renderers() {
  return processesBelow(browserPid).filter(isRenderer);
}

// Sets the peaks of the tab and the browser process back to their current sizes, which it
// notes; the function it returns gives those and the peaks since.
function watch() {
  const pids = [browserPid, ...renderers()];
  for (const pid of pids) writeFileSync(`/proc/${pid}/clear_refs`, '5');
  const sizes = (field) => ({
    renderer: Math.max(...renderers().map((pid) => statusKiB(pid, field))),
    browser: statusKiB(browserPid, field),
  });
  const start = sizes('VmRSS');
  return () => ({ start, peak: sizes('VmHWM') });
}

// The worker's engine, once the package has loaded there.
async function wasmMemory() {
  while (page.workers().length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  return page.workers()[0].evaluate((origin) => import(`${origin}/lzss/index.js`)
    .then(() => import(`${origin}/lzss/engine.js`)).then((engine) => engine.memoryBytes()),
  session.origin);
}

async function downloaded(name) {
  const path = join(session.work, 'downloads', name);
  await page.click(`a[download="${name}"]`);
  while (!existsSync(path)) await new Promise((resolve) => setTimeout(resolve, 200));
  return path;
}

async function timed(what, start, outputName) {
  const stop = watch();
  const begin = Date.now();
  await start();
  // Polled: one wait as long as the work would outlast the browser protocol's timeout.
  while (await page.$(`a[download="${outputName}"]`) === null) {
    await new Promise((resolve) => setTimeout(resolve, 1000));
  }
  const seconds = (Date.now() - begin) / 1000;
  const peaks = stop();
  const cells = await page.$eval(`a[download="${outputName}"]`,
    (link) => [...link.closest('tr').cells].map((cell) => cell.textContent));
  const memory = await wasmMemory();
  console.log(`${what}: stored ${cells[0]} B, restored ${cells[1]} B, ${seconds.toFixed(0)} s; `
    + `wasm memory ${(memory / kMiB).toFixed(1)} MiB; tab ${mib(peaks.start.renderer)} at the `
    + `start, ${mib(peaks.peak.renderer)} at the peak; browser process `
    + `${mib(peaks.start.browser)}, ${mib(peaks.peak.browser)}`);
}

console.log(`${mebibytes} MiB of random bytes; wasm memory at the start `
  + `${((await wasmMemory()) / kMiB).toFixed(1)} MiB`);

await timed('compress', () => page.evaluate((base64, count) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  const piece = new Blob([bytes]);
  const file = new File(Array(count).fill(piece), 'big.bin');
  const transfer = new DataTransfer();
  transfer.items.add(file);
  document.getElementById('drop').dispatchEvent(new DragEvent('drop',
    { dataTransfer: transfer, bubbles: true, cancelable: true }));
}, Buffer.from(part).toString('base64'), mebibytes), 'big.bin.lzss');

const compressed = await downloaded('big.bin.lzss');
await timed('restore', () => session.pick(compressed), 'big.bin');
const restored = await downloaded('big.bin');

// The restored download against the input, a MiB at a time.
let at = 0;
let same = true;
for await (const chunk of createReadStream(restored, { highWaterMark: kMiB })) {
  for (let i = 0; i < chunk.length && same; i += 1) same = chunk[i] === part[(at + i) % kMiB];
  at += chunk.length;
}
console.log(`restored download: ${at} B, ${same && at === mebibytes * kMiB ? 'the input' : 'NOT the input'}`);
rmSync(join(session.work, 'downloads'), { recursive: true, force: true });
await session.close();
