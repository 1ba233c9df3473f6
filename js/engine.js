// engine.js - the engine's wasm module, instantiated once for the package, and what the
// package needs of it: its heap, its statuses and its working space.
//
// lzss_wasm.js is emscripten's glue around the functions of lzss_c.h; it asks for the
// instance, which is made here from the wasm that lzss_wasm_binary.js carries, so that
// nothing is fetched. index.js has it made asynchronously, as a page's main thread requires;
// require.js synchronously, as require() in Node requires. Either way there is one engine,
// the first one made, and every call after that is synchronous.
import createEngine from './lzss_wasm.js';
import wasmBase64 from './lzss_wasm_binary.js';

// The module, once made: engine._lzss_... are the functions of lzss_c.h.
export let engine;

// Bytes in one block of input or of output in the heap: big enough that a call into the
// engine per block costs nothing measurable, small enough to stay fixed.
export const kBlockSize = 65536;

// Working space, taken once and never given back: one block of input, one of output, and
// the out-parameters of the engine's calls (two size_t and one uint64_t). A call uses it
// only while it runs, and holds nothing in it whenever it hands control to other code.
export const space = { input: 0, output: 0, used: 0, got: 0, word64: 0 };

function wasmBytes() {
  const text = atob(wasmBase64);
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i);
  return bytes;
}

function setUp(module) {
  if (engine !== undefined) return;
  engine = module;
  space.input = engine._malloc(kBlockSize);
  space.output = engine._malloc(kBlockSize);
  const words = engine._malloc(16);
  space.used = words;
  space.got = words + 4;
  space.word64 = words + 8; // 8-aligned, as malloc's memory is
}

// Makes the engine before returning: the glue starts the module as soon as it has the
// instance, here within the call.
export function startSync() {
  if (engine !== undefined) return;
  const module = {
    instantiateWasm(imports, receive) {
      receive(new WebAssembly.Instance(new WebAssembly.Module(wasmBytes()), imports));
      return {};
    },
  };
  createEngine(module);
  setUp(module);
}

export async function start() {
  if (engine !== undefined) return;
  const module = await new Promise((resolve, reject) => {
    createEngine({
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(wasmBytes(), imports)
          .then(({ instance }) => receive(instance)).catch(reject);
        return {};
      },
    }).then(resolve, reject);
  });
  setUp(module);
}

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

// The fixed name of a status of lzss_c.h ("file-ends", ...), and its words.
export function statusName(status) {
  return engine.UTF8ToString(engine._lzss_status_name(status));
}

export function statusText(status) {
  return engine.UTF8ToString(engine._lzss_status_text(status));
}

// Bytes of wasm memory: what the tests watch to see that the heap never grows with the data.
export function memoryBytes() {
  return engine.HEAPU8.buffer.byteLength;
}
