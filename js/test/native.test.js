// native.test.js - the package against the native commands: the bytes of lzss for the same
// input, what lzss wrote restored, and the messages of unlzss for damaged files. Shows as
// skipped without the native build (LZSS_NATIVE_BIN_DIR) or the corpus.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { relative } from 'node:path';
import { describe, test } from 'node:test';

import {
  corpusFiles, kDamaged, kKinds, kSizes, lzss, makeData, nativeCompress, nativeRestore, noCorpus,
  noNative, scratch,
} from './support.js';

const { compress, decompress, FormatError } = lzss;

function sameBytes(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: length`);
  assert.ok(Buffer.from(actual.buffer, actual.byteOffset, actual.length).equals(expected), what);
}

describe('the bytes of the lzss command', () => {
  const dir = noNative ? '' : scratch('native');

  test('every kind of data at every edge size', { skip: noNative }, () => {
    for (const kind of kKinds) {
      for (const size of kSizes) {
        const data = makeData(kind, size);
        const file = nativeCompress(dir, data);
        sameBytes(compress(data), file, `${kind} ${size}`);
        sameBytes(decompress(file), data, `${kind} ${size} restored`);
      }
    }
  });

  test('every corpus file, and what lzss wrote for it restored', {
    skip: noNative || noCorpus,
  }, () => {
    for (const path of corpusFiles) {
      const data = new Uint8Array(readFileSync(path));
      const file = nativeCompress(dir, data);
      sameBytes(compress(data), file, path);
      sameBytes(decompress(file), data, `${path} restored`);
    }
  });

  test('damaged files: the message of unlzss but for its detail, at the same byte', {
    skip: noNative,
  }, () => {
    for (const { name, file } of kDamaged) {
      const { status, stderr, input } = nativeRestore(dir, file);
      assert.equal(status, 1, name);
      // unlzss: NAME: <message> (<detail>) at byte N
      const expected = stderr.trimEnd().slice(`unlzss: ${input}: `.length).replace(/ \(.*\)/, '');
      assert.throws(() => decompress(file), (error) => {
        assert.ok(error instanceof FormatError, name);
        assert.equal(error.message, expected, `${name} (${relative(dir, input)})`);
        return true;
      });
    }
  });
});
