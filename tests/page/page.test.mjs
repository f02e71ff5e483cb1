// Browser test of the configuration page: the real program (KYREX_BINARY)
// with a simulated cable keyboard and an audio file as its loopback stream,
// the page it serves opened in headless Chromium.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { exchange, startProgram, stopProgram, writeMusic } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const MODEL = '0f00000000e7';
const KEYBOARD = `${MODEL},1a2c,9001,cable`;
const KEYS_OF_MODEL = 80; // keys of the model's layout (90 places, ten of them empty)
const MUSIC_SECONDS = 30; // from the start of the program, which opens the stream
const SILENCE_SECONDS = 2;

const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-page-'));
const wavPath = join(work, 'music.wav');
let program = null;
let browser = null;
let context = null;
let page = null;

function upgradeHeaders(origin) {
  return {
    Host: '127.0.0.1:5170',
    Origin: origin,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': randomBytes(16).toString('base64'),
  };
}

async function launchProgram() {
  return startProgram({
    work,
    logPath: join(artifacts, 'program.log'),
    env: { KYREX_SIM_KEYBOARDS: KEYBOARD, KYREX_AUDIO_SOURCE: `file:${wavPath}` },
  });
}

async function openPage(locale) {
  const ctx = await browser.newContext({ locale, viewport: { width: 1100, height: 820 } });
  const p = await ctx.newPage();
  await p.goto(PAGE_URL);
  await p.waitForSelector('body[data-connection="open"]', { timeout: 15000 });
  return { ctx, p };
}

// What the mirror shows: per key the colour the page received and the
// colour it actually paints.
function mirrorState(p) {
  return p.$eval('#mirror', (mirror) => ({
    frames: Number(mirror.dataset.frames),
    lit: Number(mirror.dataset.lit),
    keys: [...mirror.querySelectorAll('.key')].map((key) => ({
      rgb: key.dataset.rgb.split(',').map(Number),
      painted: getComputedStyle(key).backgroundColor,
    })),
  }));
}

async function waitForMirror(p, predicate, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let last = null;
  while (Date.now() < deadline) {
    last = await mirrorState(p);
    if (predicate(last)) return last;
    await p.waitForTimeout(100);
  }
  throw new Error(`${what}: mirror still shows ${last.lit} lit keys after ${last.frames} frames`);
}

function appliedCount(p) {
  return p.$eval('#keyboard-section', (s) => Number(s.dataset.applied || 0));
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  writeMusic(wavPath, MUSIC_SECONDS, SILENCE_SECONDS);
  program = await launchProgram();
  browser = await launchChromium();
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopProgram(program);
  rmSync(work, { recursive: true, force: true });
});

// ---- tests ------------------------------------------------------------------

test('the page is served to local hosts only and foreign origins cannot connect', async () => {
  const cases = [
    { what: 'page for 127.0.0.1', headers: { Host: '127.0.0.1:5170' }, served: true },
    { what: 'page for localhost', headers: { Host: 'localhost:5170' }, served: true },
    { what: 'page for a foreign host', headers: { Host: 'evil.example:5170' }, served: false },
    { what: 'page for a foreign port', headers: { Host: '127.0.0.1:8080' }, served: false },
  ];
  for (const c of cases) {
    const answer = await exchange(c.headers);
    const served = answer.status === 200 && /<html/i.test(answer.body);
    assert.equal(served, c.served, `${c.what}: ${JSON.stringify(answer).slice(0, 200)}`);
    if (!c.served) assert.ok(answer.error || answer.status >= 400, `${c.what}: refused`);
  }
  const own = await exchange(upgradeHeaders('http://127.0.0.1:5170'));
  assert.equal(own.upgraded, true, `own origin: ${JSON.stringify(own)}`);
  // Pages on the loopback (any port) are let in; other sites and sandboxed
  // frames ("null") are not.
  for (const origin of ['http://evil.example', 'https://127.0.0.1.evil.example', 'null']) {
    const foreign = await exchange(upgradeHeaders(origin));
    assert.notEqual(foreign.upgraded, true, `origin ${origin} was let in`);
  }
});

test('choosing the keyboard and an effect lights the mirror while music plays', async () => {
  ({ ctx: context, p: page } = await openPage('en-US'));
  const option = await page.waitForSelector('#device option:has-text("1a2c:9001")', {
    state: 'attached',
  });
  assert.match(await option.textContent(), /cable/);
  await page.selectOption('#device', await option.getAttribute('value'));
  await page.selectOption('#model', MODEL);
  await page.click('#use-keyboard');
  await page.waitForSelector(`#keyboard-section[data-active="${MODEL}"]`);
  await page.waitForSelector('#mirror:not([hidden])');
  assert.equal(await page.locator('#mirror .key').count(), KEYS_OF_MODEL);
  assert.equal(await page.getAttribute('#keyboard-status', 'data-code'), '0');

  await page.click('#effects button[data-mode="172"]');
  await page.waitForSelector('#effect-section[data-mode="172"]');
  assert.equal(await page.getAttribute('#effect-status', 'data-code'), '0');
  assert.match(await page.textContent('#effect-status'), /Gurgling Stream/);
  await page.uncheck('#mix');
  await page.fill('#colour', '#00ff00');

  // Lit keys, all in the chosen colour once it has reached the program.
  const isGreen = ([r, g, b]) => r === 0 && b === 0 && g > 0;
  const lit = await waitForMirror(
    page,
    (s) => s.lit > 0 && s.keys.every((k) => isGreen(k.rgb) || k.rgb.every((v) => v === 0)),
    MUSIC_SECONDS * 1000,
    'music in green',
  );
  await page.screenshot({ path: join(artifacts, 'mirror-music.png'), fullPage: true });
  // A lit key is painted in its colour; a very dim one is raised to stay
  // brighter than the unlit keys, its hue kept.
  for (const { rgb, painted } of lit.keys.filter((k) => isGreen(k.rgb))) {
    const shown = rgb[1] >= 72 ? rgb : [0, 72, 0];
    assert.equal(painted, `rgb(${shown.join(', ')})`, 'a lit key is painted in its colour');
  }

  const dark = await waitForMirror(
    page,
    (s) => s.lit === 0 && s.frames > lit.frames,
    (MUSIC_SECONDS + SILENCE_SECONDS + 15) * 1000,
    'silence',
  );
  await page.screenshot({ path: join(artifacts, 'mirror-silence.png'), fullPage: true });
  assert.ok(dark.keys.every((k) => k.painted !== 'rgb(0, 255, 0)'));
});

test('after the program restarts it lights the keyboard again and the page shows it', async () => {
  assert.ok(page, 'needs the page of the previous test');
  await stopProgram(program);
  await page.waitForSelector('body[data-connection="waiting"]', { timeout: 15000 });
  program = await launchProgram();
  await page.waitForSelector('body[data-connection="open"]', { timeout: 20000 });
  await page.waitForFunction(
    () =>
      document.querySelector('#effect-section').dataset.mode === '172' &&
      document.querySelector('#effects [aria-checked="true"]')?.dataset.mode === '172',
    null,
    { timeout: 20000 },
  );
  await waitForMirror(page, (s) => s.lit > 0, MUSIC_SECONDS * 1000, 'music after restart');
});

test('a program that lets the keyboard go with the page is sent the choice again', async () => {
  assert.ok(page, 'needs the page of the previous test');
  const before = await appliedCount(page);
  await stopProgram(program);
  await page.waitForSelector('body[data-connection="waiting"]', { timeout: 15000 });
  const ini = join(work, 'data', 'QZuMusicKyrexPlug', 'data.ini');
  const text = readFileSync(ini, 'utf8');
  writeFileSync(
    ini,
    /^\[AudioParam\]$/m.test(text)
      ? text.replace(/^\[AudioParam\]$/m, '[AudioParam]\nKeepLighting=false')
      : `${text}\n[AudioParam]\nKeepLighting=false\n`,
  );
  program = await launchProgram();
  await page.waitForSelector('body[data-connection="open"]', { timeout: 20000 });
  await page.waitForFunction(
    (n) => {
      const applied = Number(document.querySelector('#keyboard-section').dataset.applied || 0);
      return applied > n && document.querySelector('#effect-section').dataset.mode === '172';
    },
    before,
    { timeout: 20000 },
  );
  await waitForMirror(page, (s) => s.lit > 0, MUSIC_SECONDS * 1000, 'music after restart');
});

test('the next visit to a program that forgot the keyboard offers the last one', async () => {
  assert.ok(context, 'needs the page of the previous tests');
  await page.close(); // the program lets the keyboard go with it
  page = await context.newPage();
  await page.goto(PAGE_URL);
  await page.waitForSelector('#last-used:not([hidden])');
  assert.match(await page.textContent('#last-used-text'), /0f00000000e7.*Gurgling Stream/s);
  assert.match(await page.locator('#device option:checked').textContent(), /1a2c:9001/);
  assert.equal(await page.inputValue('#model'), MODEL);
  assert.equal(await page.isChecked('#mix'), false);
  assert.equal(await page.inputValue('#colour'), '#00ff00');

  await page.click('#restore');
  await page.waitForSelector('#effect-section[data-mode="172"]');
  await page.waitForSelector(`#keyboard-section[data-active="${MODEL}"]`);
});

test('a Chinese browser gets Chinese texts and reply sentences', async () => {
  const { ctx, p } = await openPage('zh-CN');
  try {
    assert.equal(await p.textContent('h1'), '音乐律动灯效');
    assert.match(await p.textContent('#connection'), /已连接/);
    await p.waitForSelector('#device option', { state: 'attached' });
    assert.match(await p.locator('#device option').first().textContent(), /有线/);
    await p.selectOption('#model', MODEL);
    await p.click('#use-keyboard');
    await p.waitForSelector(`#keyboard-section[data-active="${MODEL}"]`);
    await p.waitForFunction(() => /正在使用/.test(document.querySelector('#keyboard-status').textContent));
  } finally {
    await ctx.close();
  }
});
