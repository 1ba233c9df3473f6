// api.test.js - the package's wrapping of the engine: data in and out of the wasm heap in
// blocks, the kinds of input it takes, its errors, the stream, and its memory.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { setFlagsFromString } from 'node:v8';
import { runInNewContext } from 'node:vm';

import {
  engine, kDamaged, kKinds, kSizes, lzss, makeData, packageDir, piecesOf, restoreFrom,
  restoreInPieces,
} from './support.js';

const { compress, Compressor, decompress, restoredSize, FormatError, DecompressionStream } = lzss;

// The garbage collector, to see what a dropped object gives back.
setFlagsFromString('--expose-gc');
const gc = runInNewContext('gc');

async function collectUntil(done) {
  for (let round = 0; round < 50 && !done(); ++round) {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Runs `body(live)` with the package's allocations in the wasm heap watched: `live` holds
// the blocks it took and has not given back.
async function watchingHeap(body) {
  const module = engine.engine;
  const { _malloc: malloc, _free: free } = module;
  const live = new Set();
  module._malloc = (size) => {
    const pointer = malloc(size);
    live.add(pointer);
    return pointer;
  };
  module._free = (pointer) => {
    live.delete(pointer);
    free(pointer);
  };
  try {
    await body(live);
  } finally {
    module._malloc = malloc;
    module._free = free;
  }
}

const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('round trips', () => {
  test('every kind of data at every edge size comes back, and the header gives its size', () => {
    for (const kind of kKinds) {
      for (const size of kSizes) {
        const data = makeData(kind, size);
        const file = compress(data);
        assert.equal(restoredSize(file), size, `${kind} ${size}`);
        assert.deepEqual(decompress(file), data, `${kind} ${size}`);
      }
    }
  });

  test('a file several blocks long restores across the blocks, and so does its output', () => {
    // Random bytes stay as long as they are: the file spans blocks of 64 KiB on the way in,
    // the text restores to many blocks on the way out.
    for (const data of [makeData('random', 300000, 7), makeData('text', 3000000, 7)]) {
      assert.deepEqual(decompress(compress(data)), data);
    }
  });

  test('views at an offset, other views, buffers and Buffers are read where they lie', () => {
    const data = makeData('text', 5000);
    const file = compress(data);
    const padded = new Uint8Array(file.length + 7);
    padded.set(file, 3);
    const inside = padded.subarray(3, 3 + file.length);
    assert.deepEqual(compress(new Uint8Array(data.buffer.slice(0))), file);
    assert.deepEqual(compress(new DataView(data.buffer)), file);
    assert.deepEqual(compress(Buffer.from(data)), file);
    const shared = new SharedArrayBuffer(data.length);
    new Uint8Array(shared).set(data);
    assert.deepEqual(compress(shared), file);
    assert.deepEqual(decompress(inside), data);
    assert.deepEqual(decompress(inside.slice().buffer), data);
    assert.equal(restoredSize(new DataView(padded.buffer, 3, 8)), 5000);
  });

  test('anything but bytes is refused with TypeError', () => {
    for (const value of ['text', [1, 2, 3], null, undefined, 42]) {
      assert.throws(() => compress(value), TypeError);
      assert.throws(() => decompress(value), TypeError);
      assert.throws(() => restoredSize(value), TypeError);
    }
  });
});

describe('damaged files', () => {
  test('each throws FormatError with the kind and the offset of the C++ reader', () => {
    for (const { name, file, problem, offset } of kDamaged) {
      assert.throws(() => decompress(file), (error) => {
        assert.ok(error instanceof FormatError && error instanceof Error, name);
        assert.equal(error.name, 'FormatError', name);
        assert.equal(error.problem, problem, name);
        assert.equal(error.offset, offset, name);
        assert.match(error.message, new RegExp(` at byte ${offset}$`), name);
        return true;
      });
    }
  });

  test('the problems that index.d.ts declares are the names that the engine gives', () => {
    const union = readFileSync(join(packageDir, 'index.d.ts'), 'utf8')
      .match(/type FormatProblem =([^;]*);/)[1];
    const declared = union.match(/^\s*\| '[a-z-]+'/gm).map((line) => line.split("'")[1]);
    const given = kDamaged.map(({ file }) => {
      try {
        decompress(file);
      } catch (error) {
        return error.problem;
      }
      return 'none';
    });
    assert.deepEqual(new Set(declared), new Set(given));
  });

  test('a header that claims 4 GiB on a 12-byte file allocates nothing for the claim', () => {
    const file = kDamaged.find(({ name }) => name === '4 GiB claimed by 12 bytes').file;
    assert.equal(restoredSize(file), 2 ** 32 - 1);
    const before = process.memoryUsage().arrayBuffers;
    assert.throws(() => decompress(file), FormatError);
    assert.ok(process.memoryUsage().arrayBuffers - before < 1 << 20);
  });

  test('restoredSize of fewer than 8 bytes is short-header where the bytes end', () => {
    for (const size of [0, 1, 7]) {
      assert.throws(() => restoredSize(new Uint8Array(size)),
        { name: 'FormatError', problem: 'short-header', offset: size });
    }
  });
});

test('an input of 4 GiB is RangeError before a byte of it is read', () => {
  // Zero-filled memory that is never touched costs nothing.
  let read = false;
  assert.throws(() => compress(new Uint8Array(2 ** 32), { onProgress: () => { read = true; } }),
    RangeError);
  assert.equal(read, false);
});

describe('progress', () => {
  test('runs up to the input size, compressing and restoring', () => {
    // Random bytes, so that the file too spans several blocks.
    const data = makeData('random', 200000);
    const file = compress(data);
    for (const [run, input] of [[compress, data], [decompress, file]]) {
      const seen = [];
      run(input, { onProgress: (done, total) => seen.push([done, total]) });
      assert.ok(seen.length > 1, run.name);
      seen.forEach(([done, total], i) => {
        assert.equal(total, input.length, run.name);
        if (i > 0) assert.ok(done > seen[i - 1][0], run.name);
      });
      assert.equal(seen.at(-1)[0], input.length, run.name);
    }
  });

  test('a callback may compress and restore too, and what it throws comes out whole', () => {
    const data = makeData('text', 100000);
    const inner = makeData('random', 3000);
    const expected = compress(data);
    let calls = 0;
    const file = compress(data, {
      onProgress: () => {
        ++calls;
        assert.deepEqual(decompress(compress(inner)), inner);
      },
    });
    assert.ok(calls > 1);
    assert.deepEqual(file, expected);

    const failure = new Error('stop');
    const fail = () => {
      throw failure;
    };
    assert.throws(() => compress(data, { onProgress: fail }), (error) => error === failure);
    assert.throws(() => decompress(file, { onProgress: fail }), (error) => error === failure);
    // The engine was left cleanly: the same bytes again.
    assert.deepEqual(compress(data), expected);
  });
});

describe('DecompressionStream', () => {
  const data = makeData('text', 150000, 3);
  const file = compress(data);

  for (const piece of [1, 7, 65536]) {
    test(`restores a file written in pieces of ${piece} bytes`, async () => {
      assert.deepEqual(new Uint8Array(await restoreInPieces(file, piece)), data);
    });
  }

  test('damaged files error it with the kind and offset of the C++ reader', async () => {
    for (const { name, file: damaged, problem, offset } of kDamaged) {
      for (const piece of [1, 7, 65536]) {
        await assert.rejects(restoreInPieces(damaged, piece),
          { name: 'FormatError', problem, offset }, `${name} in pieces of ${piece}`);
      }
    }
  });

  test('restores while the file still arrives, and takes BufferSources of any kind', async () => {
    const stream = new DecompressionStream();
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    const half = file.length >> 1;
    writer.write(file.slice(0, half).buffer);
    const first = await reader.read();
    assert.ok(first.value.length > 0 && first.value.length < data.length);
    assert.deepEqual(first.value, data.subarray(0, first.value.length));
    writer.write(new DataView(file.buffer, half));
    writer.close();
    const chunks = [first.value];
    for (let next = await reader.read(); !next.done; next = await reader.read()) {
      chunks.push(next.value);
    }
    assert.deepEqual(new Uint8Array(Buffer.concat(chunks)), data);
  });

  test('works as the platform streams do, through pipeThrough', async () => {
    const restored = new Blob([file]).stream().pipeThrough(new DecompressionStream());
    assert.deepEqual(new Uint8Array(await new Response(restored).arrayBuffer()), data);
  });

  test('refuses any format but lzss with TypeError, since its name shadows the platform\'s', () => {
    for (const format of ['gzip', 'deflate', 'deflate-raw', 'LZSS', '', null, 0]) {
      assert.throws(() => new DecompressionStream(format), TypeError, String(format));
    }
    for (const format of [undefined, 'lzss']) {
      assert.ok(new DecompressionStream(format).readable instanceof ReadableStream);
    }
  });

  test('hands out everything restored before the damage, then the error, however cut', async () => {
    const sound = compress(makeData('text', 200000, 11));
    const junk = new Uint8Array(Buffer.concat([sound, new Uint8Array([1, 2, 3])]));
    const cut = sound.slice(0, sound.length - 1000);
    const cases = [
      ['junk in the same chunk', [junk], 200000, 'bytes-after-payload', sound.length],
      ['junk in a chunk of its own', [sound, junk.subarray(sound.length)], 200000,
        'bytes-after-payload', sound.length],
      ['junk, in pieces of 4096', piecesOf(junk, 4096), 200000, 'bytes-after-payload',
        sound.length],
      ['cut short, in one chunk', [cut], undefined, 'file-ends', cut.length],
      ['cut short, in pieces of 7', piecesOf(cut, 7), undefined, 'file-ends', cut.length],
      ['cut short, in pieces of 65536', piecesOf(cut, 65536), undefined, 'file-ends', cut.length],
    ];
    let cutLength;
    for (const [name, pieces, length, problem, offset] of cases) {
      const { data: restored, error } = await restoreFrom(pieces);
      assert.deepEqual({ problem: error?.problem, offset: error?.offset }, { problem, offset }, name);
      // A file cut short restores the same bytes whatever the pieces: most of the data.
      cutLength ??= length === undefined ? restored.length : undefined;
      assert.equal(restored.length, length ?? cutLength, name);
      assert.ok(restored.length > 190000, name);
      assert.deepEqual(restored, makeData('text', 200000, 11).subarray(0, restored.length), name);
    }
  });

  test('restores a chunk whole even if its buffer is taken away as the output comes', async () => {
    const data = makeData('text', 3000000, 5);
    const chunk = compress(data);
    const stream = new DecompressionStream();
    const restored = [];
    // A pipe writes each piece on as it is handed out, before the writer's call returns.
    const piping = stream.readable.pipeTo(new WritableStream({
      write(piece) {
        if (chunk.buffer.byteLength > 0) structuredClone(chunk.buffer, { transfer: [chunk.buffer] });
        restored.push(piece);
      },
    }));
    const writer = stream.writable.getWriter();
    writer.write(chunk);
    writer.close();
    await piping;
    assert.equal(chunk.buffer.byteLength, 0);
    assert.deepEqual(new Uint8Array(Buffer.concat(restored)), data);
  });

  test('100,000 streams dropped unused leave the wasm memory at its size', () => {
    const before = engine.memoryBytes();
    for (let i = 0; i < 100000; ++i) new DecompressionStream(); // eslint-disable-line no-new
    assert.equal(engine.memoryBytes(), before);
  });

  test('holds memory from its first chunk until it ends, fails, is cancelled, aborted or '
    + 'dropped', async () => {
    await watchingHeap(async (live) => {
      const stream = () => {
        const s = new DecompressionStream();
        const writer = s.writable.getWriter();
        // More than one piece of output, so that the writer waits for the reader.
        writer.write(file).catch(() => {});
        return [s, writer];
      };
      const [unused] = [new DecompressionStream()];
      assert.equal(live.size, 0, 'before the first chunk');

      await restoreFrom([file]);
      assert.equal(live.size, 0, 'ended');
      await restoreFrom([file.subarray(0, 1000)]);
      assert.equal(live.size, 0, 'damaged');

      const [cancelled] = stream();
      const reader = cancelled.readable.getReader();
      await reader.read();
      assert.equal(live.size, 1, 'at work');
      await reader.cancel(new Error('enough'));
      assert.equal(live.size, 0, 'cancelled');

      const [, aborted] = stream();
      await tick();
      assert.equal(live.size, 1, 'at work');
      await aborted.abort(new Error('stop')).catch(() => {});
      assert.equal(live.size, 0, 'aborted');

      stream();
      await tick();
      assert.equal(live.size, 1, 'at work');
      await collectUntil(() => live.size === 0);
      assert.equal(live.size, 0, 'dropped');
      assert.ok(unused.readable instanceof ReadableStream);
    });
  });
});

describe('Compressor', () => {
  test('gives the bytes of compress however the input is cut, the header at the end', () => {
    for (const kind of kKinds) {
      for (const size of [0, 1, 18, 4097, 70000]) {
        const data = makeData(kind, size);
        const expected = compress(data);
        for (const piece of [1, 7, 65536, 100000]) {
          const compressor = new Compressor();
          const parts = piecesOf(data, piece).map((part) => compressor.push(part));
          assert.equal(compressor.header, null);
          parts.push(compressor.end());
          const file = new Uint8Array(Buffer.concat([compressor.header, ...parts]));
          assert.deepEqual(file, expected, `${kind} ${size} in pieces of ${piece}`);
        }
      }
    }
  });

  test('ends once, and holds memory from its first piece until it ends or is dropped',
    async () => {
      await watchingHeap(async (live) => {
        const compressor = new Compressor();
        assert.equal(live.size, 0);
        compressor.push(makeData('text', 100000));
        assert.equal(live.size, 1);
        compressor.end();
        assert.equal(live.size, 0);
        assert.throws(() => compressor.push(new Uint8Array(1)), TypeError);
        assert.throws(() => compressor.end(), TypeError);
        assert.throws(() => new Compressor().push('text'), TypeError);

        new Compressor().push(makeData('text', 1000)); // dropped at once
        assert.equal(live.size, 1);
        await collectUntil(() => live.size === 0);
        assert.equal(live.size, 0);
      });
    });
});

test('the wasm heap stays as it was, whatever the data and however many calls', async () => {
  const before = engine.memoryBytes();
  // More than the whole initial heap, so that data copied into it whole would grow it.
  const data = makeData('random', 3 << 20, 9);
  for (let round = 0; round < 3; ++round) {
    const file = compress(data);
    decompress(file);
    await restoreInPieces(file, 1 << 20);
    assert.throws(() => decompress(file.subarray(0, file.length - 1)), FormatError);
    await assert.rejects(restoreInPieces(file.subarray(0, 100000), 4096), FormatError);
    assert.equal(engine.memoryBytes(), before, `round ${round}`);
  }
});
