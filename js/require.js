// require.js - the lzss package as require('lzss') gives it in Node, which loads an ES module
// only if it awaits nothing as it loads: the exports of index.js, with the engine made
// synchronously.
import { engine, startSync } from './engine.js';

startSync();

export const version = engine.UTF8ToString(engine._lzss_version());
export {
  compress, Compressor, decompress, DecompressionStream, FormatError, restoredSize,
} from './lzss.js';
