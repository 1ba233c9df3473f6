// browser.js - what the page's tests share: the site served on 127.0.0.1, a headless
// Chromium on it (Debian's, never a downloaded one) and the steps a person takes there.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { dirname, extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

import { scratch } from '../../js/test/support.js';

const site = process.env.LZSS_WEB_SITE;
const chromium = process.env.LZSS_CHROMIUM || '/usr/bin/chromium';
export const sourceDir = dirname(dirname(dirname(fileURLToPath(import.meta.url))));
// puppeteer-core comes with the package's development dependencies (npm ci in js/).
const { default: puppeteer } = await import(
  createRequire(join(sourceDir, 'js', 'package.json')).resolve('puppeteer-core'));

// The site's files over HTTP, with no headers beyond the type: the page's own policy must
// keep it from connecting anywhere. `requested` notes every path asked for.
const kTypes = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml',
};

// Serves the site, opens the page in a new browser and returns the session: the browser, the
// page, its origin, the paths requested, a scratch folder (`work`) and the downloads in it.
export async function openPage(name) {
  const work = scratch(name);
  const requested = [];
  const server = createServer((request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url, 'http://x').pathname));
    requested.push(path);
    const file = join(site, path === '/' ? 'index.html' : path);
    if (!file.startsWith(site) || !existsSync(file) || !kTypes[extname(file)]) {
      // A page of this origin without the site's policy, where tests may look around.
      response.writeHead(404, { 'Content-Type': 'text/html' }).end('<!doctype html><title>no');
      return;
    }
    response.writeHead(200, { 'Content-Type': kTypes[extname(file)] }).end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const downloads = join(work, 'downloads');
  const browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: join(work, 'profile'),
    // As root, on a machine whose outside connections are refused: nothing of the browser's
    // own (updates, sync, field trials) may try.
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    downloadBehavior: { policy: 'allow', downloadPath: downloads },
    defaultViewport: { width: 960, height: 720 },
  });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${origin}/`, { waitUntil: 'load' });

  return {
    browser, page, origin, requested, work,
    // Writes `data` as `file` in the scratch folder, for the file input to pick.
    local(file, data) {
      const path = join(work, file);
      writeFileSync(path, data);
      return path;
    },
    async pick(...paths) {
      await (await page.$('#files')).uploadFile(...paths);
    },
    // The row of the output `file`, once it is done: its four cells' text.
    async row(file) {
      const link = await page.waitForSelector(`a[download="${file}"]`, { timeout: 60000 });
      return link.evaluate((a) => [...a.closest('tr').cells].map((cell) => cell.textContent));
    },
    async download(file) {
      await page.click(`a[download="${file}"]`);
      // Chromium writes to another name and renames the file when it is complete.
      const path = join(downloads, file);
      for (let waited = 0; !existsSync(path); waited += 50) {
        assert.ok(waited < 30000, `no download of ${file}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      return new Uint8Array(readFileSync(path));
    },
    async close() {
      await browser.close();
      server.close();
      assert.deepEqual(errors, [], 'errors in the page');
    },
  };
}

// The saved column as unlzss -l shows it.
export function saving(stored, restored) {
  return `${(100 * (1 - stored / restored)).toFixed(1)}%`;
}

// A text file of some 200 KB: this repository's README, over and over.
const readme = readFileSync(join(sourceDir, 'README.md'), 'utf8');
export const text = Buffer.from(readme.repeat(Math.ceil(200000 / readme.length)));
