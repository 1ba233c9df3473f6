// embed_wasm.mjs - writes the engine's wasm into an ES module as base64 text, so that the
// package carries it inside its JavaScript and never fetches it.
//
//   node embed_wasm.mjs lzss_wasm.wasm lzss_wasm_binary.js
import { readFileSync, writeFileSync } from 'node:fs';

const [wasm, module] = process.argv.slice(2);
writeFileSync(module, '// lzss_wasm_binary.js - the engine\'s WebAssembly, made by emscripten from '
  + 'lzss/, in base64.\n'
  + `export default '${readFileSync(wasm).toString('base64')}';\n`);
