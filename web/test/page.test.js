// page.test.js - the web page in a headless Chromium, as a person uses it: files picked and
// dropped, results downloaded, a damaged file's alert read, the work in a worker with its
// progress, a page that can reach nothing outside, and the keyboard's way through. Leaves a
// screenshot, page.png, in the test's scratch folder.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { kDamaged, lzss, makeData } from '../../js/test/support.js';
import { openPage, saving, text } from './browser.js';

let session;
let page;
before(async () => {
  session = await openPage('page');
  page = session.page;
});
after(async () => session?.close());

describe('the page', () => {
  test('compresses a picked file and restores its result, each offered for download', async () => {
    const file = lzss.compress(text);
    await session.pick(session.local('notes.txt', text));
    assert.deepEqual(await session.row('notes.txt.lzss'), [String(file.length), String(text.length),
      saving(file.length, text.length), 'notes.txt.lzss']);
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
      '/lzss/index.js', '/lzss/engine.js', '/lzss/lzss_wasm.js']);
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
    await page.screenshot({ path: join(session.work, 'page.png'), fullPage: true });
  });
});
