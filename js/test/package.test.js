// package.test.js - the package as users get it: npm pack makes the tarball, which installs
// offline into a new project, imports there as an ES module, is required in a CommonJS
// project, and writes the same bytes as the package in the build tree; its TypeScript
// declarations check a user's code, ES module and CommonJS.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { lzss, makeData, packageDir, scratch } from './support.js';

const dir = scratch('package');
const project = join(dir, 'project');
let tarball;

function npm(args, cwd) {
  return execFileSync('npm', [...args, '--no-audit', '--no-fund', '--loglevel=error'],
    { cwd, encoding: 'utf8' });
}

test('npm pack gives the package files and nothing else', () => {
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], packageDir));
  tarball = join(dir, packed.filename);
  assert.deepEqual(packed.files.map(({ path }) => path).sort(),
    ['LICENSE', 'README.md', 'engine.js', 'index.d.ts', 'index.js', 'lzss.js', 'lzss_wasm.js',
      'lzss_wasm_binary.js', 'package.json', 'require.js']);
  assert.deepEqual(packed.bundled, []);

  mkdirSync(project);
  writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'user', type: 'module' }));
  npm(['install', '--offline', tarball], project);
  assert.ok(existsSync(join(project, 'node_modules/lzss/lzss_wasm.js')));
});

test('the installed package imports by name and writes the same bytes', () => {
  const data = makeData('text', 100000);
  writeFileSync(join(project, 'data'), data);
  writeFileSync(join(project, 'use.js'), `
    import { readFileSync, writeFileSync } from 'node:fs';
    import { compress, decompress, restoredSize, FormatError, DecompressionStream } from 'lzss';
    const data = readFileSync('data');
    const file = compress(data);
    if (Buffer.compare(decompress(file), data) !== 0) throw new Error('round trip');
    if (restoredSize(file) !== data.length || typeof DecompressionStream !== 'function') {
      throw new Error('exports');
    }
    try { decompress(file.subarray(0, 9)); } catch (e) { if (!(e instanceof FormatError)) throw e; }
    writeFileSync('data.lzss', file);
  `);
  const run = spawnSync(process.execPath, ['use.js'], { cwd: project, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.deepEqual(new Uint8Array(readFileSync(join(project, 'data.lzss'))), lzss.compress(data));
});

test('require() gives the package in a CommonJS project, and import does too', {
  skip: !process.features.require_module && 'this Node cannot require an ES module',
}, () => {
  const commonjs = join(dir, 'commonjs');
  mkdirSync(commonjs);
  // As npm sets up a project: "type": "commonjs" in today's npm, no type before.
  npm(['init', '-y'], commonjs);
  npm(['install', '--offline', tarball], commonjs);
  const data = makeData('text', 100000, 2);
  writeFileSync(join(commonjs, 'data'), data);
  writeFileSync(join(commonjs, 'use.js'), `
    const { readFileSync, writeFileSync } = require('node:fs');
    const lzss = require('lzss');
    const data = readFileSync('data');
    const file = lzss.compress(data);
    if (Buffer.compare(lzss.decompress(file), data) !== 0) throw new Error('round trip');
    for (const name of ['Compressor', 'DecompressionStream', 'FormatError', 'restoredSize']) {
      if (typeof lzss[name] !== 'function') throw new Error(name);
    }
    writeFileSync('required.lzss', file);
  `);
  writeFileSync(join(commonjs, 'use.mjs'), `
    import { readFileSync, writeFileSync } from 'node:fs';
    import { compress, version } from 'lzss';
    writeFileSync('imported.lzss', compress(readFileSync('data')));
  `);
  for (const script of ['use.js', 'use.mjs']) {
    const run = spawnSync(process.execPath, [script], { cwd: commonjs, encoding: 'utf8' });
    assert.equal(run.status, 0, `${script}: ${run.stderr}`);
  }
  const expected = lzss.compress(data);
  assert.deepEqual(new Uint8Array(readFileSync(join(commonjs, 'required.lzss'))), expected);
  assert.deepEqual(new Uint8Array(readFileSync(join(commonjs, 'imported.lzss'))), expected);
});

// TypeScript comes with the package's development dependencies (npm ci in js/).
const sourceDir = dirname(dirname(fileURLToPath(import.meta.url)));
let tsc;
try {
  tsc = createRequire(join(sourceDir, 'package.json')).resolve('typescript/bin/tsc');
} catch {
  tsc = undefined;
}

test('the declarations type a user\'s code, and catch its mistakes', {
  skip: tsc === undefined && 'no TypeScript: run npm ci in js/',
}, () => {
  const options = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext',
    '--target', 'es2022', '--lib', 'es2022,dom'];
  writeFileSync(join(project, 'good.ts'), `
    import { compress, decompress, restoredSize, FormatError, DecompressionStream, version,
      type FormatProblem } from 'lzss';
    const file = compress(new Uint8Array(new SharedArrayBuffer(4)), {
      onProgress: (done: number, total: number) => done / total,
    });
    const data = decompress(file.buffer);
    const size: number = restoredSize(new DataView(file.buffer)) + data.length + version.length;
    try { decompress(file); } catch (e) {
      if (e instanceof FormatError) {
        const problem: FormatProblem = e.problem;
        console.log(problem, e.offset, size);
      }
    }
    // The results are plain ArrayBuffers, which a Blob takes.
    const stream: ReadableStream<Uint8Array> =
      new Blob([file, data]).stream().pipeThrough(new DecompressionStream());
    console.log(stream);
  `);
  writeFileSync(join(project, 'bad.ts'), `
    import { compress, restoredSize, FormatError } from 'lzss';
    const size: string = restoredSize(compress('text'));
    const problem: number = new FormatError('file-ends', 9, 'the file ends').problem;
  `);
  // A CommonJS source imports it too, as require() (TypeScript 5.8 and later).
  writeFileSync(join(project, 'good.cts'), `
    import { compress, Compressor, decompress } from 'lzss';
    const compressor = new Compressor();
    const parts: Uint8Array<ArrayBuffer>[] = [compressor.push(new Uint8Array(3)), compressor.end()];
    const header: Uint8Array<ArrayBuffer> | null = compressor.header;
    console.log(decompress(compress(new Uint8Array(3))), parts, header);
  `);
  const check = (file) => spawnSync(process.execPath, [tsc, ...options, file],
    { cwd: project, encoding: 'utf8' });
  for (const file of ['good.ts', 'good.cts']) {
    const good = check(file);
    assert.equal(good.status, 0, `${file}: ${good.stdout}`);
  }
  const bad = check('bad.ts');
  assert.notEqual(bad.status, 0);
  // The size is no string, a string is no bytes, a problem no number.
  for (const line of ['bad.ts(3,11): error TS2322', 'bad.ts(3,48): error TS2345',
    'bad.ts(4,11): error TS2322']) {
    assert.ok(bad.stdout.includes(line), `${line} in:\n${bad.stdout}`);
  }
});
