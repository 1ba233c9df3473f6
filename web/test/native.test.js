// native.test.js - the page against the native commands, in a headless Chromium: a text file
// picked and its download compared with what lzss writes, and what lzss wrote restored.
// Shows as skipped without the native build (LZSS_NATIVE_BIN_DIR).
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { nativeCompress, noNative, scratch } from '../../js/test/support.js';
import { openPage, saving, text } from './browser.js';

let session;
before(async () => {
  if (!noNative) session = await openPage('page-native');
});
after(async () => session?.close());

test('a text file compresses into the bytes of the lzss command', { skip: noNative }, async () => {
  const expected = nativeCompress(scratch('native'), text);
  await session.pick(session.local('notes.txt', text));
  assert.deepEqual(await session.row('notes.txt.lzss'), [String(expected.length),
    String(text.length), saving(expected.length, text.length), 'notes.txt.lzss']);
  assert.deepEqual(await session.download('notes.txt.lzss'), expected);
});

test('what the lzss command wrote restores', { skip: noNative }, async () => {
  await session.pick(session.local('notes.txt.lzss', nativeCompress(scratch('native'), text)));
  await session.row('notes.txt');
  assert.deepEqual(await session.download('notes.txt'), new Uint8Array(text));
});
