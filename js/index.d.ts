// index.d.ts - the types of the lzss package (index.js, and require.js for require()), for
// TypeScript 5.7 and later (typed arrays with the type of their buffer); from CommonJS
// sources 5.8 and later, which know that Node requires ES modules.

/** What is wrong with a damaged file: the status names of the C interface for damage. */
export type FormatProblem =
  | 'short-header' // fewer than 8 bytes
  | 'file-ends' // the file ends before the payload size in its header
  | 'payload-ends' // the payload ends before the restored size
  | 'pair-past-end' // a pair reaches past the restored size
  | 'payload-left-over' // payload left over after the restored size
  | 'bytes-after-payload'; // the file is longer than its header says

/** A damaged file: what is wrong, and the byte of the file where it shows. */
export class FormatError extends Error {
  constructor(problem: FormatProblem, offset: number, message: string);
  readonly name: 'FormatError';
  readonly problem: FormatProblem;
  /** Counted in bytes from the start of the file. */
  readonly offset: number;
}

/** Bytes to read: any ArrayBuffer view (Uint8Array, Buffer, DataView, ...) or buffer. */
export type Bytes = ArrayBufferView | ArrayBufferLike;

export interface ProgressOptions {
  /** Called as the input is read: bytes read so far, and the input's size. */
  onProgress?: (done: number, total: number) => void;
}

/** The library's version, such as "1.0.0". */
export const version: string;

/**
 * The complete compressed file for `data`: exactly the bytes of the lzss command.
 * @throws RangeError for an input of 4 GiB or more.
 */
export function compress(data: Bytes, options?: ProgressOptions): Uint8Array<ArrayBuffer>;

/**
 * The data restored from the complete file `file`.
 * @throws FormatError for a damaged file.
 */
export function decompress(file: Bytes, options?: ProgressOptions): Uint8Array<ArrayBuffer>;

/**
 * The restored size that the header of `file` gives (the file or at least its first 8 bytes).
 * @throws FormatError for fewer than 8 bytes.
 */
export function restoredSize(file: Bytes): number;

/**
 * Compresses data that arrives in pieces, in fixed memory. The file is `header` followed by
 * everything that `push()` and `end()` returned, in order.
 */
export class Compressor {
  constructor();
  /**
   * The output that the next piece of the input completes (often empty).
   * @throws RangeError once the input reaches 4 GiB.
   */
  push(data: Bytes): Uint8Array<ArrayBuffer>;
  /** Ends the input: the rest of the output. */
  end(): Uint8Array<ArrayBuffer>;
  /** The file's first 8 bytes, once `end()` has returned; null before. */
  readonly header: Uint8Array<ArrayBuffer> | null;
}

/**
 * Restores a file that arrives in pieces, in fixed memory: write the file to `writable`,
 * read the restored data from `readable`, or pass it to `pipeThrough()`. A damaged file
 * errors both sides with FormatError, after everything restored before the damage.
 */
export class DecompressionStream implements ReadableWritablePair<Uint8Array<ArrayBuffer>, Bytes> {
  /** @throws TypeError for any format but 'lzss': the platform's stream serves the others. */
  constructor(format?: 'lzss');
  readonly readable: ReadableStream<Uint8Array<ArrayBuffer>>;
  readonly writable: WritableStream<Bytes>;
}
