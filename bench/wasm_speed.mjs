// wasm_speed.mjs - the JavaScript package (the engine in WebAssembly) against the native
// engine, compressing and restoring corpus files in memory, in one run. Native figures come
// from engine_bench (Google Benchmark, no file I/O either); the package is timed here, on
// the same input, through compress() and decompress() as users call them, copies in and
// out of the wasm heap included. Both in CPU time. Rounds alternate which side goes first,
// and each figure is the median of the rounds, so that a shared machine's drift does not
// skew the ratio.
//
//   cmake --workflow --preset release && cmake --workflow --preset wasm
//   node bench/wasm_speed.mjs [--rounds N] [corpus-relative files...]
//
// LZSS_JS_PACKAGE, LZSS_ENGINE_BENCH and LZSS_CORPUS_DIR override where the package,
// engine_bench and the corpus are. Prints MB/s (10^6 bytes of restored data per second)
// and the wasm/native ratio per file and for all files together; never passes or fails.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = dirname(dirname(fileURLToPath(import.meta.url)));
const packageDir = process.env.LZSS_JS_PACKAGE ?? join(root, 'build/wasm/package');
const engineBench = process.env.LZSS_ENGINE_BENCH ?? join(root, 'build/release/bin/engine_bench');
const corpus = process.env.LZSS_CORPUS_DIR ?? join(root, '../shared/corpus');

const args = process.argv.slice(2);
let rounds = 5;
if (args[0] === '--rounds') {
  rounds = Number(args[1]);
  args.splice(0, 2);
}
// The six files of the README's comparison: text, XML, an image, a database, DNA, a
// spreadsheet.
const files = args.length > 0 ? args : ['silesia/dickens', 'silesia/xml', 'silesia/x-ray',
  'silesia/osdb', 'large/E.coli', 'canterbury/kennedy.xls'];

const { compress, decompress } = await import(pathToFileURL(join(packageDir, 'index.js')).href);

// CPU seconds (user and system) per call of `run`, over as many calls as fill half a second
// (at least one). CPU time, as engine_bench counts its rates: on a machine shared with
// other work, wall time would count the time that others run too.
function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}
function timeCalls(run) {
  let calls = 0;
  const start = cpuSeconds();
  let elapsed = 0;
  do {
    run();
    ++calls;
    elapsed = cpuSeconds() - start;
  } while (elapsed < 0.5);
  return elapsed / calls;
}

// engine_bench's seconds per call for `file`, compressing and restoring.
function nativeSeconds(file, size) {
  const escaped = file.replace(/[.+]/g, '\\$&');
  const output = execFileSync(engineBench, [`--benchmark_filter=^(compress|decompress)/${escaped}$`,
    '--benchmark_format=json'], { encoding: 'utf8', maxBuffer: 1 << 24 });
  const seconds = {};
  for (const { name, bytes_per_second: rate } of JSON.parse(output).benchmarks) {
    seconds[name.split('/')[0]] = size / rate;
  }
  return [seconds.compress, seconds.decompress];
}

function wasmSeconds(data, file) {
  const compressing = timeCalls(() => compress(data));
  const restoring = timeCalls(() => decompress(file));
  return [compressing, restoring];
}

// The engine's wasm is compiled in tiers, its hot functions optimised once they have run
// for a while: a first round untimed, so that every timed one runs the optimised code.
const warmUp = new Uint8Array(readFileSync(join(corpus, files[0])));
decompress(compress(warmUp));

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const rate = (bytes, seconds) => (bytes / seconds / 1e6).toFixed(1).padStart(8);

console.log(`${rounds} rounds, medians; MB/s of restored data per CPU second`);
console.log(`${'file'.padEnd(24)} ${'size'.padStart(9)}  compress: native     wasm ratio`
  + '   restore: native     wasm ratio');
const totals = { bytes: 0, native: [0, 0], wasm: [0, 0] };
for (const name of files) {
  const data = new Uint8Array(readFileSync(join(corpus, name)));
  const file = compress(data);
  const native = [[], []];
  const wasm = [[], []];
  for (let round = 0; round < rounds; ++round) {
    const sides = [() => nativeSeconds(name, data.length), () => wasmSeconds(data, file)];
    const targets = [native, wasm];
    for (const side of round % 2 === 0 ? [0, 1] : [1, 0]) {
      const [c, d] = sides[side]();
      targets[side][0].push(c);
      targets[side][1].push(d);
    }
  }
  const n = native.map(median);
  const w = wasm.map(median);
  totals.bytes += data.length;
  for (const k of [0, 1]) {
    totals.native[k] += n[k];
    totals.wasm[k] += w[k];
  }
  console.log(`${name.padEnd(24)} ${String(data.length).padStart(9)}  ${' '.repeat(8)}`
    + `${rate(data.length, n[0])} ${rate(data.length, w[0])} ${(n[0] / w[0]).toFixed(2)}`
    + `   ${' '.repeat(7)}${rate(data.length, n[1])} ${rate(data.length, w[1])} `
    + `${(n[1] / w[1]).toFixed(2)}`);
}
const [c, d] = [0, 1].map((k) => totals.native[k] / totals.wasm[k]);
console.log(`${'all together'.padEnd(24)} ${String(totals.bytes).padStart(9)}  ${' '.repeat(8)}`
  + `${rate(totals.bytes, totals.native[0])} ${rate(totals.bytes, totals.wasm[0])} `
  + `${c.toFixed(2)}   ${' '.repeat(7)}${rate(totals.bytes, totals.native[1])} `
  + `${rate(totals.bytes, totals.wasm[1])} ${d.toFixed(2)}`);
console.log(`wasm against native: ${c.toFixed(2)} compressing, ${d.toFixed(2)} restoring `
  + '(target: at least 0.50 both ways)');
