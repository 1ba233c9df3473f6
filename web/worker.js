// worker.js - does the page's work away from its main thread, so that the page stays
// responsive: reads each file as a stream, compresses or restores it with the lzss package's
// push forms, and posts its progress and then its result, a Blob. Files are done one after
// the other, in the order given. Neither the file nor its result is ever whole in this
// worker's memory, nor in the engine's: each goes through in pieces, and the result is
// gathered into a Blob, whose bytes the browser keeps outside the page (on disk when large).

// The package compiles its wasm as it loads; the handler is set before that, so that no
// message arrives before there is one.
const lzss = import('./lzss/index.js');

// Progress goes out once per percent at most, not for every piece.
const kSteps = 100;

// Bytes of output held here before they join the result's Blob.
const kGather = 16 << 20;

// A result being gathered: pieces of output, joined into a Blob every kGather bytes.
class Result {
  #blob = new Blob([]);
  #pieces = [];
  #held = 0;

  add(piece) {
    if (piece.length === 0) return;
    this.#pieces.push(piece);
    this.#held += piece.length;
    if (this.#held >= kGather) {
      this.#blob = new Blob([this.#blob, ...this.#pieces]);
      this.#pieces = [];
      this.#held = 0;
    }
  }

  // The whole result, with `front` before it.
  blob(...front) {
    return new Blob([...front, this.#blob, ...this.#pieces],
      { type: 'application/octet-stream' });
  }
}

// The pieces of `file` as it is read, each passed to `take`; reports progress for `id`.
async function readFile(id, file, take) {
  const reader = file.stream().getReader();
  let done = 0;
  let step = 0;
  for (let next = await reader.read(); !next.done; next = await reader.read()) {
    await take(next.value);
    done += next.value.length;
    const now = Math.floor((done / file.size) * kSteps);
    if (now > step) {
      step = now;
      postMessage({ id, kind: 'progress', done, total: file.size });
    }
  }
}

async function compressFile(id, file) {
  const { Compressor } = await lzss;
  const compressor = new Compressor();
  const result = new Result();
  await readFile(id, file, (piece) => result.add(compressor.push(piece)));
  result.add(compressor.end());
  return result.blob(compressor.header);
}

async function restoreFile(id, file) {
  const { DecompressionStream } = await lzss;
  const stream = new DecompressionStream();
  const writer = stream.writable.getWriter();
  // Damage errors both sides; the reading side reports it.
  const writing = readFile(id, file, (piece) => writer.write(piece))
    .then(() => writer.close()).catch(() => {});
  const result = new Result();
  const reader = stream.readable.getReader();
  for (let next = await reader.read(); !next.done; next = await reader.read()) {
    result.add(next.value);
  }
  await writing;
  return result.blob();
}

// Whether the sizes in the header of `file` (restored size, then payload size, 32-bit
// little-endian) cannot belong to it: its payload is not the rest of the file.
async function foreignHeader(file) {
  if (file.size < 8) return false;
  const header = new DataView(await file.slice(0, 8).arrayBuffer());
  return header.getUint32(4, true) !== file.size - 8;
}

async function run({ id, file, action }) {
  try {
    const { FormatError } = await lzss;
    try {
      const blob = await (action === 'compress' ? compressFile : restoreFile)(id, file);
      const [stored, restored] = action === 'compress' ? [blob.size, file.size]
        : [file.size, blob.size];
      postMessage({ id, kind: 'done', blob, stored, restored });
    } catch (error) {
      if (!(error instanceof FormatError)) throw error;
      const foreign = await foreignHeader(file);
      postMessage({ id, kind: 'damaged', message: error.message, offset: error.offset, foreign });
    }
  } catch (error) {
    postMessage({ id, kind: 'failed', message: `cannot ${action} the file: ${error.message}` });
  }
}

let queue = Promise.resolve();
self.addEventListener('message', ({ data }) => {
  queue = queue.then(() => run(data));
});
