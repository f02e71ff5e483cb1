// The demo as a user opens it in a browser: the page says plainly that it
// is a demo, in the browser's language, while the live view dances with no
// keyboard and no music; watching a real run, it says nothing of the kind.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-demo-'));
let browser = null;

// Nothing simulated or played by the test: the demo brings its own.
const USER_ENV = { KYREX_SIM_KEYBOARDS: '', PULSE_SERVER: 'unix:/nonexistent/pulse' };

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close().catch(() => {});
  rmSync(work, { recursive: true, force: true });
});

async function openPage(locale) {
  const context = await browser.newContext({ locale, viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  await page.goto(PAGE_URL);
  return page;
}

test('the page says it is a demo while the keys dance', async () => {
  const program = await startProgram({
    work,
    args: ['--demo'],
    env: USER_ENV,
    logPath: join(artifacts, 'demo-program.log'),
  });
  try {
    for (const [locale, words] of [
      ['en-US', /^Demo: a simulated keyboard/],
      ['zh-CN', /^演示模式/],
    ]) {
      const page = await openPage(locale);
      await page.waitForSelector('#demo-banner:not([hidden])', { timeout: 5000 });
      assert.match((await page.textContent('#demo-banner')).trim(), words);
      // Several different pictures: the view follows the music.
      const seen = new Set();
      for (let i = 0; i < 20 && seen.size < 4; i++) {
        await new Promise((r) => setTimeout(r, 150));
        const lit = await page.$$eval('#mirror .lit', (keys) => keys.map((k) => k.dataset.slot));
        if (lit.length) seen.add(lit.join(','));
      }
      assert.ok(seen.size >= 4, `only ${seen.size} different lit pictures in 3 s`);
      await page.screenshot({ path: join(artifacts, `demo-${locale}.png`), fullPage: true });
      await page.context().close();
    }
  } finally {
    await stopProgram(program);
  }
});

test('a real run shows no demo banner', async () => {
  const program = await startProgram({
    work,
    env: USER_ENV,
    logPath: join(artifacts, 'demo-real-program.log'),
  });
  try {
    const page = await openPage('en-US');
    await page.waitForSelector('#connection[data-state="open"]', { timeout: 5000 });
    await new Promise((r) => setTimeout(r, 1000));
    assert.equal(await page.isHidden('#demo-banner'), true);
    await page.context().close();
  } finally {
    await stopProgram(program);
  }
});
