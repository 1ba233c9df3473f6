// index.js - the lzss package, as import gives it in browsers, workers and Node: compresses
// into and restores from the byte-exact lzss file format with the engine of the lzss command
// compiled to WebAssembly, so the bytes are the command's. The engine is made as this module
// loads, asynchronously; require.js is the same package for require() in Node.
import { engine, start } from './engine.js';

await start();

export const version = engine.UTF8ToString(engine._lzss_version());
export {
  compress, Compressor, decompress, DecompressionStream, FormatError, restoredSize,
} from './lzss.js';
