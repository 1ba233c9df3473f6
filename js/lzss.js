// lzss.js - the package's functions and classes over the engine of engine.js: compressing
// and restoring in one call, and in pieces (Compressor, DecompressionStream). index.js and
// require.js export them.
//
// Everything goes through the engine's push forms (lzss_compressor_* and
// lzss_decompressor_* of lzss_c.h), a block at a time through the working space of
// engine.js, so data never sits whole in the wasm heap. Besides that space, the heap holds
// the state of each compressor (about 90 KB) and decompressor (about 37 KB) at work: taken
// when its first bytes arrive, given back when it ends, fails, is cancelled or is dropped.
// A restored array is sized by the header, but never beyond what the file's payload can
// restore (lzss_restored_bound), so a header that claims gigabytes allocates nothing of the
// kind.
import {
  engine, heap, kBlockSize, readSize, readUint64, space, statusName, statusText,
} from './engine.js';

// The largest input the header's 32-bit sizes can describe, plus one.
const kSizeLimit = 2 ** 32;

// Bytes that the compressor writes where the header goes, before the header is known.
const kHeaderSize = 8;

// A damaged file: `problem` names what is wrong (the status name of lzss_c.h: 'file-ends',
// ...), `offset` is the byte of the file, counted from its start, where the damage shows.
// The message is the reader's, as unlzss prints it but for the detail in parentheses.
export class FormatError extends Error {
  constructor(problem, offset, message) {
    super(message);
    this.name = 'FormatError';
    this.problem = problem;
    this.offset = offset;
  }
}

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

// The error for a status other than LZSS_OK (0), by its kind in lzss_c.h.
function errorFor(status, offset) {
  if (engine._lzss_is_damage(status)) {
    return new FormatError(statusName(status), offset, `${statusText(status)} at byte ${offset}`);
  }
  const message = `lzss: ${statusText(status)}`;
  return statusName(status) === 'too-large' ? new RangeError(message) : new Error(message);
}

function allocate(size) {
  const memory = engine._malloc(size);
  if (memory === 0) throw new RangeError('lzss: out of wasm memory');
  return memory;
}

// A push compressor or decompressor in the heap. run(src, size, last) is one call of its
// run function: output to space.output, up to a block; what it used and wrote in
// space.used and space.got. release() gives its memory back; it may be called again.
function newCompressor() {
  const size = engine._lzss_compressor_size();
  let memory = allocate(size);
  const c = engine._lzss_compressor_init(memory, size, 1);
  return {
    run: (src, n, last) => engine._lzss_compressor_run(c, src, n, space.used, space.output,
      kBlockSize, space.got, last ? 1 : 0),
    header() {
      engine._lzss_compressor_header(c, space.word64);
      return heap().slice(space.word64, space.word64 + kHeaderSize);
    },
    release() {
      if (memory === 0) return;
      engine._lzss_compressor_end(c);
      engine._free(memory);
      memory = 0;
    },
  };
}

function newDecompressor() {
  const size = engine._lzss_decompressor_size();
  let memory = allocate(size);
  const d = engine._lzss_decompressor_init(memory, size, 0);
  return {
    run: (src, n, last) => engine._lzss_decompressor_run(d, src, n, space.used, space.output,
      kBlockSize, space.got, last ? 1 : 0, space.word64),
    release() {
      if (memory !== 0) engine._free(memory);
      memory = 0;
    },
  };
}

// Pushes `bytes` through `coder` a block at a time, as lzss_c.h shows: each block until it
// is used up and the output no longer fills a block. `last`: the input ends with them.
// Hands each piece of output to `take(size)`, which copies it from space.output at once and
// calls nothing else (input may be left in space.input). Calls `progress(bytesPushed)`
// after each block, when the working space holds nothing: it may call anything, this
// package included. A status other than LZSS_OK throws its error, once the output before
// it has been taken.
function pushThrough(coder, bytes, last, take, progress) {
  let at = 0;
  do {
    const n = Math.min(kBlockSize, bytes.length - at);
    heap().set(bytes.subarray(at, at + n), space.input);
    const lastBlock = last && at + n === bytes.length;
    let used = 0;
    let got;
    do {
      const status = coder.run(space.input + used, n - used, lastBlock);
      used += readSize(space.used);
      got = readSize(space.got);
      if (got > 0) take(got);
      if (status !== 0) throw errorFor(status, readUint64(space.word64));
    } while (used < n || got === kBlockSize);
    at += n;
    if (progress !== undefined && n > 0) progress(at);
  } while (at < bytes.length);
}

// Bytes `from` to `end` of the output in space.output, as a new array.
function outputPiece(from, end) {
  return heap().slice(space.output + from, space.output + end);
}

function concat(pieces, size) {
  if (pieces.length === 1) return pieces[0];
  const all = new Uint8Array(size);
  let at = 0;
  for (const piece of pieces) {
    all.set(piece, at);
    at += piece.length;
  }
  return all;
}

// Pushes the whole of `input` through `coder` into `output`, from its start, telling
// `onProgress(bytesPushed, inputSize)`; returns the bytes of output.
function pushAll(coder, input, output, onProgress) {
  let written = 0;
  pushThrough(coder, input, true, (size) => {
    output.set(heap().subarray(space.output, space.output + size), written);
    written += size;
  }, onProgress && ((done) => onProgress(done, input.length)));
  return written;
}

// Gives back the memory of compressors and decompressors that are dropped before they end.
const dropped = new FinalizationRegistry((coder) => coder.release());

// Compresses `data` (any ArrayBuffer view or buffer) into a complete file: exactly the bytes
// that the lzss command writes for the same input. `onProgress(bytesRead, inputSize)` is
// called as the input is read, every 64 KiB. Throws RangeError for an input of 4 GiB or more.
export function compress(data, { onProgress } = {}) {
  const input = bytesOf(data);
  if (input.length >= kSizeLimit) {
    throw new RangeError('lzss: the input reaches 4 GiB, which the header cannot describe');
  }
  const file = new Uint8Array(Number(engine._lzss_compress_bound(BigInt(input.length))));
  const coder = newCompressor();
  try {
    const written = pushAll(coder, input, file, onProgress);
    // Over the placeholder bytes.
    file.set(coder.header(), 0);
    return written === file.length ? file : file.slice(0, written);
  } finally {
    coder.release();
  }
}

// Restores the data of the complete file `data` (any ArrayBuffer view or buffer). A damaged
// file throws FormatError. `onProgress(fileBytesRead, fileSize)` is called as the file is
// read, every 64 KiB.
export function decompress(data, { onProgress } = {}) {
  const file = bytesOf(data);
  const claimed = file.length >= kHeaderSize ? restoredSize(file) : 0;
  const bound = Number(engine._lzss_restored_bound(BigInt(file.length)));
  // A claim beyond the bound is damage, which the engine finds before it restores more than
  // the bound.
  const restored = new Uint8Array(Math.min(claimed, bound));
  const coder = newDecompressor();
  try {
    pushAll(coder, file, restored, onProgress);
  } finally {
    coder.release();
  }
  return restored;
}

// The restored size that the header of `data` (the file, or at least its first 8 bytes)
// gives. Throws FormatError for fewer than 8 bytes.
export function restoredSize(data) {
  const file = bytesOf(data);
  const n = Math.min(file.length, kHeaderSize);
  heap().set(file.subarray(0, n), space.input);
  const status = engine._lzss_restored_size(space.input, n, space.word64);
  // The header is missing from where the bytes end.
  if (status !== 0) throw errorFor(status, file.length);
  return readUint64(space.word64);
}

// Compresses data that arrives in pieces, in fixed memory: push() each piece, then end().
// The file is `header`, known once end() has returned, followed by everything that push()
// and end() returned, in order.
export class Compressor {
  #coder = null; // from the first piece to the end
  #placeholder = kHeaderSize; // bytes of the output still to drop for the header
  #header = null;
  #failure = null; // what stopped it

  // The output that the piece `data` completes; often empty, since the engine codes ahead.
  push(data) {
    return this.#run(bytesOf(data), false);
  }

  // Ends the input: the rest of the output. Gives the compressor's memory back.
  end() {
    const rest = this.#run(new Uint8Array(0), true);
    this.#header = this.#coder.header();
    this.#release();
    return rest;
  }

  // The file's first 8 bytes, once end() has returned; null before.
  get header() {
    return this.#header;
  }

  #run(bytes, last) {
    if (this.#failure !== null) throw this.#failure;
    if (this.#header !== null) throw new TypeError('lzss: the compressor has ended');
    if (this.#coder === null) {
      this.#coder = newCompressor();
      dropped.register(this, this.#coder, this.#coder);
    }
    const pieces = [];
    let size = 0;
    try {
      pushThrough(this.#coder, bytes, last, (got) => {
        const skip = Math.min(this.#placeholder, got);
        this.#placeholder -= skip;
        if (got > skip) {
          pieces.push(outputPiece(skip, got));
          size += got - skip;
        }
      });
    } catch (error) {
      this.#failure = error;
      this.#release();
      throw error;
    }
    return pieces.length === 0 ? new Uint8Array(0) : concat(pieces, size);
  }

  #release() {
    dropped.unregister(this.#coder);
    this.#coder.release();
  }
}

// The two sides of a DecompressionStream. The writable side restores each chunk as it
// comes, in one go, before anything is handed out (so the chunk's buffer is no longer
// needed once anything else may run); the readable side hands the restored pieces out one
// at a time, as the reader asks, so that what is queued stays bounded and the writer waits
// for the reader. Damage is handed out after everything restored before it, once the
// reader has taken that.
class Restoring {
  coder = null; // from the first chunk to the end
  readable = null; // the readable side's controller
  writable = null; // the writable side's controller
  target = null; // the readable side, whose collection frees the decompressor
  wanted = false; // the reader waits for a piece
  waiter = null; // the writer waiting for the reader: [resolve, reject]

  // The source of the readable side and the sink of the writable side.
  source() {
    return {
      start: (controller) => {
        this.readable = controller;
      },
      pull: () => {
        this.wanted = true;
        this.waiter?.[0]();
        this.waiter = null;
      },
      cancel: (reason) => {
        this.stop(reason);
        this.writable.error(reason);
      },
    };
  }

  sink() {
    return {
      start: (controller) => {
        this.writable = controller;
      },
      write: (chunk) => this.restore(chunk, false),
      close: () => this.restore(new Uint8Array(0), true),
      abort: (reason) => {
        this.stop(reason);
        this.readable.error(reason);
      },
    };
  }

  // Gives the memory back and ends the wait of a writer, with `reason`.
  stop(reason) {
    this.release();
    this.waiter?.[1](reason);
    this.waiter = null;
  }

  async restore(chunk, last) {
    let bytes;
    try {
      bytes = bytesOf(chunk);
    } catch (error) {
      this.release();
      this.readable.error(error);
      throw error;
    }
    const pieces = [];
    let failure = null;
    try {
      if (this.coder === null) {
        this.coder = newDecompressor();
        dropped.register(this.target, this.coder, this.coder);
        // An abort while a write waits for the reader reaches the sink's abort() only once
        // that write is over: the signal tells at once.
        const { signal } = this.writable;
        signal?.addEventListener('abort', () => this.stop(signal.reason), { once: true });
      }
      pushThrough(this.coder, bytes, last, (size) => pieces.push(outputPiece(0, size)));
    } catch (error) {
      failure = error;
    }
    if (last || failure !== null) this.release();
    for (const piece of pieces) {
      await this.demand();
      this.wanted = false;
      this.readable.enqueue(piece);
    }
    if (failure !== null) {
      await this.demand();
      this.readable.error(failure);
      throw failure;
    }
    if (last) this.readable.close();
  }

  // Resolves once the reader waits for a piece: the queue is empty.
  demand() {
    if (this.wanted) return Promise.resolve();
    return new Promise((resolve, reject) => {
      this.waiter = [resolve, reject];
    });
  }

  release() {
    if (this.coder === null) return;
    dropped.unregister(this.coder);
    this.coder.release();
    this.coder = null;
  }
}

// Restores a file that arrives in pieces, as the platform's DecompressionStream does for its
// formats: write the file's bytes (ArrayBuffer views or buffers) to `writable`, read the
// restored data (Uint8Arrays) from `readable`, or pipeThrough() it. It restores in fixed
// memory, whatever the file's size: a decompressor of about 37 KB in the wasm heap, from
// the first chunk to the end. A damaged file errors both sides with FormatError, after
// everything restored before the damage has been read; bytes after the file are damage.
// `format` may be 'lzss' or left out: any other is refused, since the platform's own
// DecompressionStream is the one for other formats.
export class DecompressionStream {
  #readable;
  #writable;

  constructor(format) {
    if (format !== undefined && format !== 'lzss') {
      const named = typeof format === 'string' ? JSON.stringify(format) : typeof format;
      throw new TypeError(`lzss: DecompressionStream restores the lzss format only, not ${named}`
        + ' (globalThis.DecompressionStream is the platform\'s, for its formats)');
    }
    const restoring = new Restoring();
    this.#readable = new ReadableStream(restoring.source(), { highWaterMark: 0 });
    this.#writable = new WritableStream(restoring.sink());
    restoring.target = this.#readable;
  }

  get readable() {
    return this.#readable;
  }

  get writable() {
    return this.#writable;
  }
}
