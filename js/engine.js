// engine.js - the engine's wasm module, loaded once for the package, and what the package
// needs of it: its heap, its statuses and its working space.
//
// The module (lzss_wasm.js, made by emscripten from lzss/ and lzss_js.c) carries the wasm
// embedded, so loading it fetches nothing; it is compiled once, when this module is first
// imported, and everything after that is synchronous.
import createEngine from './lzss_wasm.js';

export const engine = await createEngine();

// Bytes in one block of a stream's input or output in the heap: big enough that a call into
// the engine per block costs nothing measurable, small enough to stay fixed.
export const kBlockSize = 65536;

// The statuses of lzss_c.h that the package tells apart.
export const kOk = 0;
export const kTooLarge = 2;

// Working space taken once and never given back: one block of input and one of output for
// the decompressors of streams, and the out-parameters of the engine's calls. Every call uses it only while it runs, and
// calls never overlap: JavaScript runs them one at a time.
export const inBlock = engine._malloc(kBlockSize);
export const outBlock = engine._malloc(kBlockSize);
const words = engine._malloc(24);
export const usedWord = words; // size_t
export const gotWord = words + 4; // size_t
export const offsetWord = words + 8; // uint64_t, 8-aligned as malloc's memory is
export const decompressorSize = engine._lzss_decompressor_size();

// The heap as bytes. Growing the memory replaces its buffer, so this is asked again after
// every call that may allocate.
export function heap() {
  return engine.HEAPU8;
}

export function readSize(pointer) {
  return engine.HEAPU32[pointer >>> 2];
}

export function readUint64(pointer) {
  return engine.HEAPU32[pointer >>> 2] + engine.HEAPU32[(pointer >>> 2) + 1] * 2 ** 32;
}

export function statusText(status) {
  return engine.UTF8ToString(engine._lzss_status_text(status));
}

// Bytes of wasm memory: what the tests watch to see that calls leave the heap as it was.
export function memoryBytes() {
  return engine.HEAPU8.buffer.byteLength;
}
