// layout.test.js - the page from a phone's width up, in a headless Chromium: nothing
// overflows the screen, a long name wraps within its cell and is there whole, and each
// choice stays on one line with its radio button. Leaves phone.png (390 px wide) and
// desktop.png (960 px) in the test's scratch folder: docs/web-phone.png and docs/web.png
// are those.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { kDamaged, lzss, makeData } from '../../js/test/support.js';
import { openPage, text } from './browser.js';

// A name with nowhere to break it.
const kLong = `${'a-long-file-name-without-spaces-'.repeat(5)}end.csv`;

let session;
let page;
before(async () => {
  session = await openPage('layout');
  page = session.page;
  // Results of each kind: compressed, restored, refused (damaged, and no lzss file at all),
  // and one with a long name.
  await session.pick(session.local('notes.txt', text), session.local(kLong, makeData('text', 5000)));
  await session.row('notes.txt.lzss');
  await session.row(`${kLong}.lzss`);
  await session.pick(session.local('notes.txt.lzss', lzss.compress(text)));
  await session.row('notes.txt');
  const { file } = kDamaged.find(({ name }) => name === 'payload left over');
  await session.pick(session.local('broken.lzss', file), session.local('photo.jpg.lzss',
    makeData('random', 3000, 4)));
  await page.waitForFunction(() => document.querySelectorAll('[role="alert"]').length === 2);
});
after(async () => session?.close());

// What does not fit at the page's width: elements that reach past either side, a long
// name cut or out of its cell, and choices whose words went to another line than their
// radio button.
function misfits(long) {
  const width = document.documentElement.clientWidth;
  const name = (element) => `${element.tagName.toLowerCase()}${element.id ? `#${element.id}` : ''}`
    + ` "${element.textContent.trim().slice(0, 24)}"`;
  const outside = [];
  for (const element of document.querySelectorAll('body *')) {
    const box = element.getBoundingClientRect();
    if (box.width > 0 && (box.left < -0.5 || box.right > width + 0.5)) outside.push(name(element));
  }
  const link = document.querySelector(`#results a[download="${long}.lzss"]`);
  const [linkBox, cellBox] = [link, link.closest('td')].map((e) => e.getBoundingClientRect());
  const cut = link.textContent !== `${long}.lzss` || linkBox.left < cellBox.left
    || linkBox.right > cellBox.right;
  const apart = [];
  for (const label of document.querySelectorAll('fieldset label')) {
    const radio = label.querySelector('input').getBoundingClientRect();
    const words = document.createRange();
    words.selectNodeContents(label);
    words.setStartAfter(label.querySelector('input'));
    for (const line of words.getClientRects()) {
      if (line.width > 0 && (line.bottom < radio.top || line.top > radio.bottom)) {
        apart.push(label.textContent.trim());
      }
    }
  }
  return {
    scrolls: document.documentElement.scrollWidth > width, outside, cut, apart,
    wrapped: linkBox.height > 2 * parseFloat(getComputedStyle(link).lineHeight),
  };
}

for (const [width, shot] of [[320], [390, 'phone.png'], [768], [960, 'desktop.png'], [1280]]) {
  test(`at ${width} px nothing overflows, the long name wraps whole, each label stays with `
    + 'its radio button', async () => {
    await page.setViewport({ width, height: 800 });
    const found = await page.evaluate(misfits, kLong);
    assert.deepEqual(found.outside, [], 'reaching past the screen');
    assert.equal(found.scrolls, false, 'a sideways scroll');
    assert.equal(found.cut, false, 'the long name cut or out of its cell');
    assert.deepEqual(found.apart, [], 'labels apart from their radio buttons');
    // On a phone the long name takes several lines.
    if (width <= 390) assert.equal(found.wrapped, true, 'the long name on one line');
    if (shot) await page.screenshot({ path: join(session.work, shot), fullPage: true });
  });
}
