// Browser test of the configuration page: the real program (KYREX_BINARY)
// with a simulated cable keyboard and an audio file as its loopback stream,
// the page it serves opened in headless Chromium.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import {
  createWriteStream,
  mkdirSync,
  mkdtempSync,
  rmSync,
  chmodSync,
  writeFileSync,
} from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const MODEL = '0f00000000e7';
const KEYBOARD = `${MODEL},1a2c,9001,cable`;
const KEYS_OF_MODEL = 80; // keys of the model's layout (90 places, ten of them empty)
const MUSIC_SECONDS = 10;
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

// ---- fixtures ---------------------------------------------------------------

// A few seconds of chords over a bass drum, then silence: loud and changing
// enough for every effect to move, like music.
function writeMusic(path) {
  const rate = 44100;
  const frames = rate * (MUSIC_SECONDS + SILENCE_SECONDS);
  const data = Buffer.alloc(frames * 4);
  const chords = [
    [220, 277.2, 329.6],
    [196, 246.9, 293.7],
    [174.6, 220, 261.6],
    [164.8, 207.7, 246.9],
  ];
  for (let i = 0; i < rate * MUSIC_SECONDS; i++) {
    const t = i / rate;
    const chord = chords[Math.floor(t / 0.5) % chords.length];
    const beat = t % 0.5;
    const envelope = 0.35 + 0.65 * Math.exp(-beat * 6);
    let v = 0;
    for (const f of chord) v += Math.sin(2 * Math.PI * f * t) / chord.length;
    v *= 0.45 * envelope;
    v += 0.5 * Math.exp(-beat * 18) * Math.sin(2 * Math.PI * 55 * t); // drum
    const sample = Math.max(-32767, Math.min(32767, Math.round(v * 32767)));
    data.writeInt16LE(sample, i * 4);
    data.writeInt16LE(sample, i * 4 + 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(2, 22); // stereo
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(data.length, 40);
  writeFileSync(path, Buffer.concat([header, data]));
}

// One HTTP exchange with chosen headers: { status, body, upgraded } or
// { error } when the server closed the connection without an answer.
function exchange(headers) {
  return new Promise((resolve) => {
    const req = request({ host: '127.0.0.1', port: 5170, path: '/', headers, timeout: 5000 });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode, upgraded: true });
    });
    req.on('response', (res) => {
      let body = '';
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body, upgraded: false }));
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (error) => resolve({ error: error.message }));
    req.end();
  });
}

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

async function startProgram() {
  const binary = process.env.KYREX_BINARY;
  assert.ok(binary, 'KYREX_BINARY must name the program to test');
  const runtime = join(work, 'runtime');
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  const log = createWriteStream(join(artifacts, 'program.log'), { flags: 'a' });
  const child = spawn(binary, [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(work, 'data'),
      XDG_RUNTIME_DIR: runtime,
      TMPDIR: work,
      QT_QPA_PLATFORM: 'offscreen',
      KYREX_SIM_KEYBOARDS: KEYBOARD,
      KYREX_AUDIO_SOURCE: `file:${wavPath}`,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  child.exited = new Promise((resolve) => child.on('exit', resolve));
  const deadline = Date.now() + 30000;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) break;
    const answer = await exchange({ Host: '127.0.0.1:5170' });
    if (answer.status === 200) return child;
    await new Promise((r) => setTimeout(r, 250));
  }
  child.kill('SIGKILL');
  throw new Error(`the program did not serve the page (see ${join(artifacts, 'program.log')})`);
}

async function stopProgram(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await child.exited;
  clearTimeout(timer);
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
  writeMusic(wavPath);
  program = await startProgram();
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
  for (const { rgb, painted } of lit.keys.filter((k) => isGreen(k.rgb))) {
    assert.equal(painted, `rgb(${rgb.join(', ')})`, 'a lit key is painted in its colour');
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

test('after the program restarts the page reconnects and chooses again', async () => {
  assert.ok(page, 'needs the page of the previous test');
  const before = await appliedCount(page);
  await stopProgram(program);
  await page.waitForSelector('body[data-connection="waiting"]', { timeout: 15000 });
  program = await startProgram();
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

test('the next visit offers the last keyboard and effect', async () => {
  assert.ok(context, 'needs the page of the previous tests');
  await page.close();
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
    assert.match(await p.textContent('#keyboard-status'), /正在使用/);
  } finally {
    await ctx.close();
  }
});
