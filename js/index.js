// index.js - the lzss package: compresses into and restores from the byte-exact lzss file
// format, in Node and in browsers, with the engine of the lzss command compiled to
// WebAssembly, so the bytes are the command's.
//
// Memory: data never sits whole in the wasm heap. It passes between the caller's arrays
// and the engine in blocks (the engine's own, of 8 KiB in and up to 32 KiB restored, through
// the callbacks of lzss_js.c; a stream's, of kBlockSize in engine.js), so the heap holds only
// fixed working space, the engine's state on its stack, and one decompressor (about 37 KB)
// per open DecompressionStream; a call leaves it exactly as big as it found it. A restored array is
// sized by the header, but never beyond what the file's payload can restore
// (lzss_restored_bound), so a header that claims gigabytes allocates nothing of the kind.
import {
  decompressorSize,
  engine,
  gotWord,
  heap,
  inBlock,
  kBlockSize,
  kOk,
  kTooLarge,
  offsetWord,
  outBlock,
  readSize,
  readUint64,
  statusText,
  usedWord,
} from './engine.js';

// The kinds of damage, by the status of lzss_c.h that reports them.
const kProblems = new Map([
  [3, 'short-header'], // fewer than 8 bytes
  [4, 'file-ends'], // the file ends before the payload size in its header
  [5, 'payload-ends'], // the payload ends before the restored size
  [6, 'pair-past-end'], // a pair reaches past the restored size
  [7, 'payload-left-over'], // payload left over after the restored size
  [8, 'bytes-after-payload'], // the file is longer than its header says
]);

// The largest input the header's 32-bit sizes can describe, plus one.
const kSizeLimit = 2 ** 32;

// A damaged file: `problem` names what is wrong (one of the names above), `offset` is the
// byte of the file, counted from its start, where the damage shows. The message is the
// reader's, as unlzss prints it but for the detail in parentheses.
export class FormatError extends Error {
  constructor(problem, offset, message) {
    super(message);
    this.name = 'FormatError';
    this.problem = problem;
    this.offset = offset;
  }
}

export const version = engine.UTF8ToString(engine._lzss_version());

// The bytes of any ArrayBuffer view or buffer, as a Uint8Array over the same memory.
function bytesOf(data) {
  if (data instanceof Uint8Array) return data;
  if (ArrayBuffer.isView(data)) {
    return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  }
  if (data instanceof ArrayBuffer ||
      (typeof SharedArrayBuffer === 'function' && data instanceof SharedArrayBuffer)) {
    return new Uint8Array(data);
  }
  throw new TypeError('lzss: expected a Uint8Array, another ArrayBuffer view or an ArrayBuffer');
}

// The error for a status other than kOk.
function errorFor(status, offset) {
  const problem = kProblems.get(status);
  if (problem !== undefined) {
    return new FormatError(problem, offset, `${statusText(status)} at byte ${offset}`);
  }
  if (status === kTooLarge) return new RangeError(`lzss: ${statusText(status)}`);
  return new Error(`lzss: ${statusText(status)}`);
}

// The callbacks of lzss_js.c, for the call in progress: saved and restored around each call,
// so that a progress callback may compress and restore too.
let streaming = null;
engine.lzssRead = (pointer, capacity) => streaming.read(pointer, capacity);
engine.lzssWrite = (pointer, size) => streaming.write(pointer, size);
engine.lzssRewriteHeader = (pointer) => streaming.rewriteHeader(pointer);

// Runs `call`, a function of lzss_js.c, with `callbacks` serving it, and returns its status.
// A callback that throws tells the engine that it failed rather than throwing through it,
// which would skip the engine's clean-up; what it threw is thrown here once the call is over.
function withCallbacks(callbacks, call) {
  let failure;
  const guarded = (callback) => (...args) => {
    try {
      return callback(...args);
    } catch (error) {
      failure ??= error;
      return -1;
    }
  };
  const outer = streaming;
  streaming = {
    read: guarded(callbacks.read),
    write: guarded(callbacks.write),
    rewriteHeader: guarded(callbacks.rewriteHeader),
  };
  let status;
  try {
    status = call();
  } finally {
    streaming = outer;
  }
  if (failure !== undefined) throw failure;
  return status;
}

// A read callback over `input`, which reports how far it got to `onProgress`.
function reader(input, onProgress) {
  let read = 0;
  return (pointer, capacity) => {
    const n = Math.min(capacity, input.length - read);
    heap().set(input.subarray(read, read + n), pointer);
    read += n;
    if (onProgress !== undefined && n > 0) onProgress(read, input.length);
    return n;
  };
}

// A write callback that appends to `output`; its `written` counts the bytes taken.
function writer(output) {
  const write = (pointer, size) => {
    output.set(heap().subarray(pointer, pointer + size), write.written);
    write.written += size;
    return 0;
  };
  write.written = 0;
  return write;
}

// Compresses `data` (any ArrayBuffer view or buffer) into a complete file: exactly the bytes
// that the lzss command writes for the same input. `onProgress(bytesRead, inputSize)` is
// called as the input is read, every 8 KiB. Throws RangeError for an input of 4 GiB or more.
export function compress(data, { onProgress } = {}) {
  const input = bytesOf(data);
  if (input.length >= kSizeLimit) {
    throw new RangeError('lzss: the input reaches 4 GiB, which the header cannot describe');
  }
  const file = new Uint8Array(Number(engine._lzss_compress_bound(BigInt(input.length))));
  const write = writer(file);
  const status = withCallbacks({
    read: reader(input, onProgress),
    write,
    rewriteHeader(pointer) {
      file.set(heap().subarray(pointer, pointer + 8), 0);
      return 0;
    },
  }, () => engine._lzss_js_compress());
  if (status !== kOk) throw errorFor(status, 0);
  return write.written === file.length ? file : file.slice(0, write.written);
}

// Restores the data of the complete file `data` (any ArrayBuffer view or buffer). A damaged
// file throws FormatError. `onProgress(fileBytesRead, fileSize)` is called as the file is
// read, every 8 KiB.
export function decompress(data, { onProgress } = {}) {
  const file = bytesOf(data);
  const claimed = file.length >= 8 ? restoredSize(file) : 0;
  const bound = Number(engine._lzss_restored_bound(BigInt(file.length)));
  // A claim beyond the bound is damage, which the engine finds before it restores more than
  // the bound.
  const restored = new Uint8Array(Math.min(claimed, bound));
  const status = withCallbacks({ read: reader(file, onProgress), write: writer(restored) },
    () => engine._lzss_js_decompress(offsetWord));
  if (status !== kOk) throw errorFor(status, readUint64(offsetWord));
  return restored;
}

// Pushes `bytes` of a file through the decompressor `d` in blocks, and hands every restored
// block to `take(pointer, size)`. `last`: no byte of the file follows these. Throws
// FormatError as soon as the file shows damage.
function push(d, bytes, last, take) {
  let at = 0;
  do {
    const n = Math.min(kBlockSize, bytes.length - at);
    heap().set(bytes.subarray(at, at + n), inBlock);
    const lastBlock = last && at + n === bytes.length ? 1 : 0;
    // As lzss_c.h says: until the block is used up and the output no longer fills a block.
    let used = 0;
    let got;
    do {
      const status = engine._lzss_decompressor_run(d, inBlock + used, n - used, usedWord,
        outBlock, kBlockSize, gotWord, lastBlock, offsetWord);
      if (status !== kOk) throw errorFor(status, readUint64(offsetWord));
      used += readSize(usedWord);
      got = readSize(gotWord);
      if (got > 0) take(outBlock, got);
    } while (used < n || got === kBlockSize);
    at += n;
  } while (at < bytes.length);
}

// The restored size that the header of `data` (the file, or at least its first 8 bytes)
// gives. Throws FormatError for fewer than 8 bytes.
export function restoredSize(data) {
  const file = bytesOf(data);
  const n = Math.min(file.length, 8);
  heap().set(file.subarray(0, n), inBlock);
  const status = engine._lzss_restored_size(inBlock, n, offsetWord);
  // The header is missing from where the bytes end.
  if (status !== kOk) throw errorFor(status, file.length);
  return readUint64(offsetWord);
}

function newDecompressor() {
  const memory = engine._malloc(decompressorSize);
  if (memory === 0) throw new RangeError('lzss: out of wasm memory');
  return [memory, engine._lzss_decompressor_init(memory, decompressorSize, 0)];
}

// Frees the decompressor of a stream that was dropped before it ended.
const abandoned = new FinalizationRegistry((state) => state.release());

// Restores a file that arrives in pieces, as the platform's DecompressionStream does for its
// formats: write the file's bytes (ArrayBuffer views or buffers) to `writable`, read the
// restored data (Uint8Arrays) from `readable`. It restores in fixed memory, whatever the
// file's size: a decompressor of about 37 KB in the wasm heap, which runs at most 32 KiB
// ahead of the output. A damaged file errors both sides with FormatError; bytes after the
// file are damage.
export class DecompressionStream extends TransformStream {
  constructor() {
    const state = {
      memory: 0,
      d: 0,
      release() {
        if (this.memory !== 0) engine._free(this.memory);
        this.memory = 0;
      },
    };
    const enqueue = (controller) => (pointer, size) =>
      controller.enqueue(heap().slice(pointer, pointer + size));
    super({
      start() {
        [state.memory, state.d] = newDecompressor();
      },
      transform(chunk, controller) {
        try {
          push(state.d, bytesOf(chunk), false, enqueue(controller));
        } catch (error) {
          state.release();
          throw error;
        }
      },
      flush(controller) {
        try {
          push(state.d, new Uint8Array(0), true, enqueue(controller));
        } finally {
          state.release();
        }
      },
      cancel() {
        state.release();
      },
    });
    abandoned.register(this, state);
  }
}
