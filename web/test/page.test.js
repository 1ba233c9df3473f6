// page.test.js - the web page in a headless Chromium, as a person uses it: files picked and
// dropped, results downloaded, a damaged file's alert read (and a file that is no lzss file
// at all), the work in a worker with its progress, a page that can reach nothing outside,
// the keyboard's way through, the results cleared with their downloads, and the status
// line's counts; and the README's command that serves the page.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kDamaged, lzss, makeData } from '../../js/test/support.js';
import { openPage, saving, sourceDir, text } from './browser.js';

let session;
let page;
before(async () => {
  session = await openPage('page');
  page = session.page;
});
after(async () => session?.close());

// The reader's message for `file`, as the package gives it.
function messageFor(file) {
  try {
    lzss.decompress(file);
  } catch (error) {
    return error.message;
  }
  throw new Error('a sound file');
}

const visible = (selector) => page.$eval(selector, (element) => element.checkVisibility());
const statusLine = () => page.$eval('#status', (line) => line.textContent);

describe('the page', () => {
  test('shows no results, nor their table, before there are any', async () => {
    assert.equal(await visible('#results'), false);
    assert.equal(await statusLine(), '');
  });

  test('compresses a picked file and restores its result, each offered for download', async () => {
    const file = lzss.compress(text);
    await session.pick(session.local('notes.txt', text));
    assert.deepEqual(await session.row('notes.txt.lzss'), [String(file.length), String(text.length),
      saving(file.length, text.length), 'notes.txt.lzss']);
    assert.equal(await visible('#results'), true);
    assert.deepEqual(await session.download('notes.txt.lzss'), file);
    await session.pick(session.local('notes.txt.lzss', file));
    await session.row('notes.txt');
    assert.deepEqual(await session.download('notes.txt'), new Uint8Array(text));
  });

  test('shows a damaged file\'s message and offset in an alert, and offers nothing', async () => {
    const { file, offset } = kDamaged.find(({ name }) => name === 'payload left over');
    await session.pick(session.local('broken.lzss', file));
    const alert = await page.waitForSelector('[role="alert"]');
    const message = await alert.evaluate((element) => element.textContent);
    assert.equal(message, 'broken.lzss: payload bytes are left over after the restored size is '
      + `reached at byte ${offset}`);
    assert.equal(await page.$('a[download="broken"]'), null);
  });

  test('says that a file whose header cannot belong to it may not be an lzss file', async () => {
    const random = makeData('random', 300, 8);
    await session.pick(session.local('random.lzss', random));
    const alert = await page.waitForFunction(() => [...document.querySelectorAll('[role="alert"]')]
      .find((element) => element.textContent.startsWith('random.lzss:')));
    assert.equal(await alert.evaluate((element) => element.textContent),
      `random.lzss: ${messageFor(random)}. The sizes in its header cannot belong to a file of `
      + '300 bytes: it may not be an lzss file.');
  });

  test('takes several dropped files, by name or as the action chosen', async () => {
    const dropped = [['a.txt', makeData('text', 5000)],
      ['b.lzss', lzss.compress(makeData('zeros', 70000))]];
    // A drop as the browser makes it, with the files in its DataTransfer.
    const drop = (files) => page.$eval('#drop', (zone, files) => {
      const transfer = new DataTransfer();
      for (const [name, bytes] of files) {
        transfer.items.add(new File([new Uint8Array(bytes)], name));
      }
      zone.dispatchEvent(new DragEvent('drop',
        { dataTransfer: transfer, bubbles: true, cancelable: true }));
    }, files.map(([name, bytes]) => [name, [...bytes]]));
    await drop(dropped);
    assert.equal((await session.row('a.txt.lzss'))[1], '5000');
    const stored = dropped[1][1].length;
    assert.deepEqual(await session.row('b'),
      [String(stored), '70000', saving(stored, 70000), 'b']);
    // Compressing, chosen, takes a .lzss file as any other.
    await page.click('input[value="compress"]');
    await drop([dropped[1]]);
    await session.row('b.lzss.lzss');
    assert.deepEqual(await session.download('b.lzss.lzss'), lzss.compress(dropped[1][1]));
    await page.click('input[value="auto"]');
  });

  test('works in a worker with a progress bar, while the page goes on answering', async () => {
    assert.equal(page.workers().length, 1);
    await session.pick(session.local('big.bin', makeData('random', 6 << 20, 5)));
    // The page's own polling runs during the work: the bar moves between its ends.
    await page.waitForFunction(() => [...document.querySelectorAll('progress')]
      .some((bar) => bar.value > 0 && bar.value < 1), { polling: 10, timeout: 60000 });
    await session.row('big.bin.lzss');
  });

  test('connects nowhere: neither the page nor its worker may fetch', async () => {
    const url = JSON.stringify(`${session.origin}/index.html`);
    const attempt = `fetch(${url}).then(() => 'sent', () => 'refused')`;
    assert.equal(await page.evaluate(attempt), 'refused');
    assert.equal(await page.workers()[0].evaluate(attempt), 'refused');
    const files = new Set(['/', '/style.css', '/icon.svg', '/app.js', '/worker.js',
      '/lzss/index.js', '/lzss/lzss.js', '/lzss/engine.js', '/lzss/lzss_wasm.js',
      '/lzss/lzss_wasm_binary.js']);
    assert.deepEqual(session.requested.filter((path) => !files.has(path)), []);
  });

  test('is usable by keyboard, every control named by its label', async () => {
    // From the top: a click on the heading starts the way through the page there.
    await page.click('h1');
    const focused = () => page.evaluate(() => {
      const element = document.activeElement;
      const labels = [...(element.labels ?? [])].map((label) => label.textContent.trim());
      return `${element.tagName} ${element.type ?? ''}: ${labels.join() || element.textContent}`;
    });
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'INPUT file: Choose files, or drop them here');
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'INPUT radio: By name');
    // The radios are one group: the arrow keys move the choice, Tab leaves it.
    await page.keyboard.press('ArrowRight');
    assert.equal(await focused(), 'INPUT radio: Compress all');
    await page.click('input[value="auto"]');
    await page.keyboard.press('Tab');
    const first = await page.$eval('#results a', (link) => link.textContent);
    assert.equal(await focused(), `A : ${first}`);
  });

  test('clears the results that are over, and gives back their downloads', async () => {
    const urls = await page.$$eval('#results a', (links) => links.map((link) => link.href));
    assert.ok(urls.length > 3);
    // A download is read from another page of the same origin, one with no policy against it.
    const other = await session.browser.newPage();
    await other.goto(`${session.origin}/elsewhere`);
    const size = (url) => other.evaluate((address) => fetch(address)
      .then((response) => response.blob()).then((blob) => blob.size, () => 'revoked'), url);
    for (const url of urls) assert.equal(typeof await size(url), 'number');
    await page.bringToFront();
    await page.click('#clear');
    assert.equal(await page.$$eval('#results tbody tr', (rows) => rows.length), 0);
    assert.equal(await visible('#results'), false);
    assert.equal(await statusLine(), '');
    for (const url of urls) assert.equal(await size(url), 'revoked');
    await other.close();
  });

  test('says how many files were done and how many refused', async () => {
    const damaged = kDamaged.find(({ name }) => name === 'payload left over').file;
    await session.pick(session.local('one.txt', makeData('text', 3000)),
      session.local('two.lzss', lzss.compress(makeData('zeros', 3000))),
      session.local('three.lzss', damaged), session.local('four.lzss', makeData('random', 99)));
    await page.waitForFunction(() => document.querySelectorAll('#results tbody tr').length === 4
      && !document.querySelector('#results progress'));
    assert.equal(await statusLine(), '2 of 4 files done, 2 refused.');
    await page.click('#clear');
    await session.pick(session.local('five.txt', makeData('text', 3000)));
    await session.row('five.txt.lzss');
    assert.equal(await statusLine(), '1 file done.');
  });
});

// A port that nothing listens on, just now.
function freePort() {
  return new Promise((resolve) => {
    const probe = createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

test('the command that the guides give to serve the page listens on 127.0.0.1 alone',
  async () => {
    for (const guide of ['README.md', 'docs/javascript.md']) {
      const line = readFileSync(join(sourceDir, guide), 'utf8').match(/python3 -m http\.server.*/)[0];
      const port = await freePort();
      // The guide's arguments, but for the port and the folder.
      const args = line.replace(/\s+#.*/, '').split(/\s+/).slice(1)
        .map((arg) => (arg === '8000' ? String(port) : arg))
        .map((arg) => (arg === 'build/wasm/site' ? process.env.LZSS_WEB_SITE : arg));
      const server = spawn('python3', args, { env: { ...process.env, PYTHONUNBUFFERED: '1' } });
      try {
        const [banner] = await new Promise((resolve) => server.stdout.once('data', resolve))
          .then((data) => String(data).split('\n'));
        assert.match(banner, new RegExp(`^Serving HTTP on 127\\.0\\.0\\.1 port ${port} `), guide);
        const response = await fetch(`http://127.0.0.1:${port}/`);
        assert.equal(response.status, 200, guide);
      } finally {
        server.kill();
      }
    }
  });
