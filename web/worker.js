// worker.js - does the page's work away from its main thread, so that the page stays
// responsive: reads each file, compresses or restores it with the lzss package, and posts
// its progress and then its result. Files are done one after the other, in the order given.

// The package compiles its wasm as it loads; the handler is set before that, so that no
// message arrives before there is one.
const lzss = import('./lzss/index.js');

// Progress goes out once per percent at most, not for every block.
const kSteps = 100;

async function run({ id, file, action }) {
  try {
    const { compress, decompress, FormatError } = await lzss;
    const bytes = new Uint8Array(await file.arrayBuffer());
    let step = 0;
    const onProgress = (done, total) => {
      const now = Math.floor((done / total) * kSteps);
      if (now > step) {
        step = now;
        postMessage({ id, kind: 'progress', done, total });
      }
    };
    try {
      const result = action === 'compress' ? compress(bytes, { onProgress })
        : decompress(bytes, { onProgress });
      const [stored, restored] = action === 'compress' ? [result.length, bytes.length]
        : [bytes.length, result.length];
      postMessage({ id, kind: 'done', bytes: result.buffer, stored, restored }, [result.buffer]);
    } catch (error) {
      if (!(error instanceof FormatError)) throw error;
      postMessage({ id, kind: 'damaged', message: error.message, offset: error.offset });
    }
  } catch (error) {
    postMessage({ id, kind: 'failed', message: `cannot ${action} the file: ${error.message}` });
  }
}

let queue = Promise.resolve();
self.addEventListener('message', ({ data }) => {
  queue = queue.then(() => run(data));
});
