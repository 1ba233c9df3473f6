// support.js - what the package's tests share: the built package, the native commands to
// compare with, the corpus, test data and the damaged files with their kinds and offsets.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, statSync,
  writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest (the wasm preset)`);
  return value;
}

export const packageDir = required('LZSS_JS_PACKAGE');
export const lzss = await import(pathToFileURL(join(packageDir, 'index.js')).href);
export const engine = await import(pathToFileURL(join(packageDir, 'engine.js')).href);

// A fresh folder for one test file's scratch files.
export function scratch(prefix) {
  const root = required('LZSS_TEST_WORK');
  mkdirSync(root, { recursive: true });
  return mkdtempSync(join(root, `${prefix}-`));
}

// The native commands, or a reason to skip the comparisons with them.
const binDir = process.env.LZSS_NATIVE_BIN_DIR ?? '';
export const nativeLzss = join(binDir, 'lzss');
export const nativeUnlzss = join(binDir, 'unlzss');
export const noNative = existsSync(nativeLzss) && existsSync(nativeUnlzss) ? false
  : `no native lzss and unlzss in "${binDir}" (build the release preset)`;

// The file that the native lzss writes for `data`.
export function nativeCompress(dir, data) {
  const input = join(dir, 'input');
  const output = join(dir, 'input.lzss');
  writeFileSync(input, data);
  execFileSync(nativeLzss, [input, output], { stdio: ['ignore', 'ignore', 'inherit'] });
  return new Uint8Array(readFileSync(output));
}

// unlzss on `file`: its exit status and standard error.
export function nativeRestore(dir, file) {
  const input = join(dir, 'damaged.lzss');
  writeFileSync(input, file);
  const run = spawnSync(nativeUnlzss, [input, join(dir, 'restored')], { encoding: 'utf8' });
  return { status: run.status, stderr: run.stderr, input };
}

// The corpus files, or a reason to skip the tests over them.
const corpusDir = process.env.LZSS_CORPUS_DIR ?? '';
export const corpusFiles = existsSync(corpusDir)
  ? readdirSync(corpusDir, { recursive: true })
    .filter((name) => !name.endsWith('.md'))
    .map((name) => join(corpusDir, name))
    .filter((path) => statSync(path).isFile())
    .sort()
  : [];
export const noCorpus = corpusFiles.length > 0 ? false : `no corpus in "${corpusDir}"`;

// Seeded data of a few kinds that reach different paths of the coder: random bytes (all
// literals), text (short matches), zeros (long overlapping matches) and spaces (matches
// against the ring's initial fill from the first byte on).
export function makeData(kind, size, seed = 1) {
  const data = new Uint8Array(size);
  let state = seed >>> 0;
  const next = () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state >>> 24;
  };
  const words = ['the ', 'lzss ', 'window ', 'of ', 'bytes ', 'match ', 'ring ', '\n'];
  for (let i = 0; i < size;) {
    if (kind === 'random') {
      data[i++] = next();
    } else if (kind === 'text') {
      for (const c of words[next() % words.length]) if (i < size) data[i++] = c.charCodeAt(0);
    } else {
      data[i++] = kind === 'zeros' ? 0 : 0x20;
    }
  }
  return data;
}
export const kKinds = ['random', 'text', 'zeros', 'spaces'];
// Around a group (8 units), the longest match (18), the window (4096) and the package's
// block between JavaScript and the heap (65536).
export const kSizes = [0, 1, 2, 3, 7, 8, 9, 17, 18, 19, 4095, 4096, 4097, 4114, 65535, 65536,
  65537, 200000];

export function fromHex(text) {
  const digits = text.replace(/[ |]/g, '');
  return Uint8Array.from(digits.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

// Damaged files with the kind and the offset that the C++ reader gives them.
export const kDamaged = [
  ['empty file', '', 'short-header', 0],
  ['seven bytes', '00000000 000000', 'short-header', 7],
  ['zero header before a payload', '00000000 00000000 | 01 41', 'bytes-after-payload', 8],
  ['file ends inside the payload', '01000000 02000000 | 01', 'file-ends', 9],
  ['payload ends before the restored size', '02000000 02000000 | 01 41', 'payload-ends', 10],
  ['payload ends inside a pair', '03000000 02000000 | 00 ED', 'payload-ends', 10],
  ['payload ends inside a literal', '02000000 02000000 | 03 41', 'payload-ends', 10],
  ['payload ends before a flag byte', '09000000 09000000 | FF 41 42 43 44 45 46 47 48',
    'payload-ends', 17],
  ['pair past the restored size', '02000000 03000000 | 00 ED F0', 'pair-past-end', 9],
  ['pair past the restored size late', '03000000 04000000 | 01 41 ED F0', 'pair-past-end', 10],
  ['payload left over', '01000000 03000000 | 01 41 42', 'payload-left-over', 10],
  ['payload size beyond the file', '01000000 03000000 | 01 41', 'file-ends', 10],
  ['bytes after the payload', '01000000 02000000 | 01 41 00', 'bytes-after-payload', 10],
  ['4 GiB claimed by 12 bytes', 'FFFFFFFF 04000000 | 00 00 0F 00', 'payload-ends', 12],
  ['4 GiB payload claimed by 12 bytes', 'FFFFFFFF FFFFFFFF | 00 00 0F 00', 'file-ends', 12],
].map(([name, hex, problem, offset]) => ({ name, file: fromHex(hex), problem, offset }));

// `bytes` cut into pieces of `size` bytes (copies, so that each has its own buffer).
export function piecesOf(bytes, size) {
  const pieces = [];
  for (let at = 0; at < bytes.length; at += size) pieces.push(bytes.slice(at, at + size));
  return pieces;
}

// What a DecompressionStream hands out for the chunks `pieces`: the restored bytes that it
// handed out, and the error that ended it (null for none).
export async function restoreFrom(pieces) {
  const stream = new lzss.DecompressionStream();
  const writer = stream.writable.getWriter();
  const chunks = [];
  let error = null;
  const reading = (async () => {
    try {
      for await (const chunk of stream.readable) chunks.push(chunk);
    } catch (failure) {
      error = failure;
    }
  })();
  // Damage errors both sides; the reading side has the error to report.
  const writing = (async () => {
    for (const piece of pieces) await writer.write(piece);
    await writer.close();
  })().catch(() => {});
  await Promise.all([reading, writing]);
  return { data: new Uint8Array(Buffer.concat(chunks)), error };
}

// Restores `file` through a DecompressionStream written in pieces of `piece` bytes.
export async function restoreInPieces(file, piece) {
  const { data, error } = await restoreFrom(piecesOf(file, piece));
  if (error !== null) throw error;
  return data;
}
