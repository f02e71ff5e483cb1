// The effect controls as a user meets them, in headless Chromium against the
// real program with simulated keyboards (the reference model, a full-size
// model, and one the user has no permission to open) and pink noise from a
// file: first light, the radio groups, the controls each effect reads, the
// sensitivity slider, the live view and the udev help. Screenshots of every
// effect's controls go to the build folder's page-artifacts/.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram, writePinkNoise } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const CABLE = { code: '0f00000000e7', vidPid: '1a2c:9001' };
const FULL_SIZE = { code: '0a0000011104', vidPid: '1a2c:9003' };
const DENIED_VENDOR = '3c4d';
const KEYBOARDS = [
  `${CABLE.code},1a2c,9001,cable`,
  `${FULL_SIZE.code},1a2c,9003,cable`,
  `0f0000011098,${DENIED_VENDOR},7001,denied`,
].join(';');
const MUSIC_SECONDS = 240;
const SETTLE_MS = 1500; // for a setting to show on the keys
const MEASURE_MS = 3000;
// What each effect reads, as its Part says.
const CONTROLS = {
  169: ['colour', 'sensitivity'],
  170: ['colour', 'sensitivity'],
  171: ['sensitivity'],
  172: ['colour', 'sensitivity'],
  173: ['colour', 'sensitivity'],
  428: ['palette', 'sensitivity'],
  180: [],
};

const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-controls-'));
const wavPath = join(work, 'pink.wav');
const reportLog = join(work, 'reports.txt');
let program = null;
let browser = null;
let context = null;
let page = null;

function shot(p, name, selector = null) {
  const path = join(artifacts, name);
  return selector ? p.locator(selector).screenshot({ path }) : p.screenshot({ path, fullPage: true });
}

function reportLines() {
  try {
    return readFileSync(reportLog, 'utf8').split('\n').slice(0, -1);
  } catch {
    return [];
  }
}

// Lit keys (red + green + blue > 20) of every frame the reference keyboard got
// from line `from` on.
function litCounts(from) {
  const counts = [];
  for (const line of reportLines().slice(from)) {
    const [code, kind, hex] = line.split(' ');
    if (code !== CABLE.code || kind !== 'feature' || hex.length !== 1040) continue;
    const frame = Buffer.from(hex, 'hex');
    let lit = 0;
    for (let o = 8; o + 2 <= 517; o += 3) if (frame[o] + frame[o + 1] + frame[o + 2] > 20) lit += 1;
    counts.push(lit);
  }
  return counts;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function meanLit() {
  await sleep(SETTLE_MS);
  const mark = reportLines().length;
  await sleep(MEASURE_MS);
  const counts = litCounts(mark);
  assert.ok(counts.length > 20, `only ${counts.length} frames`);
  return counts.reduce((a, b) => a + b, 0) / counts.length;
}

async function chooseDevice(p, keyboard) {
  await p.waitForSelector(`#device option:has-text("${keyboard.vidPid}")`, { state: 'attached' });
  const option = p.locator(`#device option:has-text("${keyboard.vidPid}")`);
  await p.selectOption('#device', await option.getAttribute('value'));
  await p.waitForSelector(`#model-note[data-found="${keyboard.code}"]`, { timeout: 30000 });
}

async function pick(mode) {
  await page.click(`#effects button[data-mode="${mode}"]`);
  await page.waitForSelector(`#effect-section[data-mode="${mode}"]`);
  await page.waitForSelector(`#effect-status[data-code="0"]`);
}

const checkedEffect = () => page.getAttribute('#effects [aria-checked="true"]', 'data-mode');

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  writePinkNoise(wavPath, MUSIC_SECONDS, -12);
  program = await startProgram({
    work,
    logPath: join(artifacts, 'controls-program.log'),
    env: {
      KYREX_SIM_KEYBOARDS: KEYBOARDS,
      KYREX_SIM_REPORT_LOG: reportLog,
      KYREX_AUDIO_SOURCE: `file:${wavPath}`,
    },
  });
  browser = await launchChromium();
  context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 900 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: PAGE_URL });
  page = await context.newPage();
  await page.goto(PAGE_URL);
  await page.waitForSelector('body[data-connection="open"]', { timeout: 15000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopProgram(program);
  rmSync(work, { recursive: true, force: true });
});

test('a keyboard the user may not open comes with the udev rule for its vendor', async () => {
  await page.waitForSelector('#permission-help:not([hidden])', { timeout: 15000 });
  const rule = `KERNEL=="hidraw*", ATTRS{idVendor}=="${DENIED_VENDOR}", TAG+="uaccess"`;
  assert.equal(await page.textContent('#udev-rule'), rule);
  const commands = await page.textContent('#udev-commands');
  assert.match(commands, /sudo tee \/etc\/udev\/rules\.d\/70-qzumusickyrexplug\.rules/);
  assert.match(commands, /udevadm control --reload-rules/);
  assert.match(commands, /udevadm trigger/);
  assert.match(await page.textContent('#permission-help'), /unplug the keyboard and plug it back in/);
  await page.click('button[data-copy="udev-rule"]');
  await page.waitForSelector('button[data-copy="udev-rule"][data-copied="true"]');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), rule);
  await shot(page, 'permission-help.png', '#keyboard-section');
});

test('"Use this keyboard" alone lights the keys with the first music effect', async () => {
  await chooseDevice(page, CABLE);
  const mark = reportLines().length;
  const clicked = Date.now();
  await page.click('#use-keyboard');
  await sleep(4000 - (Date.now() - clicked));
  const lit = litCounts(mark).filter((n) => n > 0).length;
  assert.ok(lit >= 20, `${lit} lit frames in 4 s`);
  assert.equal(await page.getAttribute('#effect-section', 'data-mode'), '169');
  assert.equal(await checkedEffect(), '169');
  await shot(page, 'first-light.png');
});

test('the effects and the palettes are each one radio group', async () => {
  const stops = await page.$$eval('#effects [role="radio"]', (all) => all.map((b) => b.tabIndex));
  assert.equal(stops.filter((i) => i === 0).length, 1, `tab stops ${stops}`);
  assert.equal(stops.filter((i) => i === -1).length, stops.length - 1);

  await page.focus('#effects [tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  assert.equal(await checkedEffect(), '170');
  await page.waitForSelector('#effect-section[data-mode="170"]');
  await page.keyboard.press('End');
  assert.equal(await checkedEffect(), '180');
  await page.keyboard.press('Home');
  assert.equal(await checkedEffect(), '169');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await checkedEffect(), '180', 'wraps round');
  await page.keyboard.press('ArrowRight');
  await page.waitForSelector('#effect-section[data-mode="169"]');
  await page.waitForSelector('#effect-status[data-code="0"]');
  assert.equal(await page.evaluate(() => document.activeElement.dataset.mode), '169');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => !!document.activeElement.closest('#effects')), false);

  await pick(428);
  const swatches = await page.$$eval('#palette [role="radio"]', (all) => all.map((b) => b.tabIndex));
  assert.equal(swatches.filter((i) => i === 0).length, 1);
  const before = await page.getAttribute('#palette [aria-checked="true"]', 'data-palette');
  await page.focus('#palette [tabindex="0"]');
  await page.keyboard.press('ArrowRight');
  const after = await page.getAttribute('#palette [aria-checked="true"]', 'data-palette');
  assert.equal(Number(after), Number(before) + 1);
  await page.keyboard.press('Home');
  assert.equal(await page.getAttribute('#palette [aria-checked="true"]', 'data-palette'), '1');
  await page.keyboard.press('End');
  assert.equal(await page.getAttribute('#palette [aria-checked="true"]', 'data-palette'), '20');
  await page.click('#palette [data-palette="4"]');
  for (const name of ['Sensitivity', 'Brightness']) {
    assert.equal(await page.getByRole('slider', { name, exact: true }).count(), 1, name);
  }
});

test('each effect shows only the controls it reads, under a one-line description', async () => {
  for (const [mode, reads] of Object.entries(CONTROLS)) {
    await pick(mode);
    const shown = await page.evaluate(() => ({
      colour: !document.querySelector('#colour-controls').hidden,
      palette: !document.querySelector('#palette-controls').hidden,
      sensitivity: !document.querySelector('#sensitivity-controls').hidden,
      note: document.querySelector('#controls-note').hidden
        ? ''
        : document.querySelector('#controls-note').textContent,
    }));
    for (const control of ['colour', 'palette', 'sensitivity']) {
      assert.equal(shown[control], reads.includes(control), `effect ${mode}: ${control}`);
    }
    // Light Field Change, Dynamic Spectrum and Off say why something is missing.
    assert.equal(shown.note !== '', ['171', '428', '180'].includes(mode), `effect ${mode}`);
    const description = await page.textContent(`#effects [data-mode="${mode}"] .effect-description`);
    assert.ok(description.length > 10, `effect ${mode}: ${description}`);
    await shot(page, `controls-${mode}.png`, '#effect-section');
  }
});

test('Sensitivity moved with Home and End: the lowest lights at most half of the highest', async () => {
  const slider = page.getByRole('slider', { name: 'Sensitivity', exact: true });
  for (const mode of [172, 428]) {
    await pick(mode);
    await slider.focus();
    await page.keyboard.press('Home');
    const lowest = await meanLit();
    await page.keyboard.press('End');
    const highest = await meanLit();
    console.log(`effect ${mode}: mean lit keys ${lowest.toFixed(1)} at 0, ${highest.toFixed(1)} at 100`);
    assert.ok(lowest <= highest / 2, `effect ${mode}: ${lowest} at 0, ${highest} at 100`);
    assert.equal(await slider.inputValue(), '100');
    await slider.fill('50');
  }
});

test('the page in both languages, for the README', async () => {
  await pick(428);
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 10);
  await shot(page, 'page-en.png');
  await shot(page, 'permission-en.png', '#keyboard-section');
  const zhContext = await browser.newContext({ locale: 'zh-CN', viewport: { width: 1100, height: 900 } });
  try {
    const zh = await zhContext.newPage();
    await zh.goto(PAGE_URL);
    await zh.waitForSelector('body[data-connection="open"]', { timeout: 15000 });
    await zh.waitForSelector('#effect-section[data-mode="428"]', { timeout: 15000 });
    await zh.waitForSelector('#permission-help:not([hidden])', { timeout: 15000 });
    await zh.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 10);
    assert.equal(await zh.getByRole('slider', { name: '灵敏度', exact: true }).count(), 1);
    await shot(zh, 'page-zh.png');
    await shot(zh, 'permission-zh.png', '#keyboard-section');
  } finally {
    await zhContext.close();
  }
  // The older tab learns it was taken over when two of its status requests
  // (4 s each) go unanswered.
  await page.waitForSelector('#taken-over:not([hidden])', { timeout: 20000 });
  await page.click('#take-back');
  await page.waitForSelector('#taken-over', { state: 'hidden', timeout: 15000 });
  await page.waitForSelector('#effect-status[data-code="0"]', { timeout: 30000 });
});

test('the live view: dark unlit keys, gaps between key blocks, and it says when it is not live', async () => {
  await pick(172);
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 5);
  const shades = await page.$$eval('#mirror .key', (keys) => {
    const lum = (css) => {
      const [r, g, b] = css.match(/\d+/g).slice(0, 3).map(Number);
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const lit = keys.filter((k) => k.classList.contains('lit'));
    const unlit = keys.filter((k) => !k.classList.contains('lit'));
    return {
      dimmestLit: Math.min(...lit.map((k) => lum(getComputedStyle(k).backgroundColor))),
      brightestUnlit: Math.max(...unlit.map((k) => lum(getComputedStyle(k).backgroundColor))),
    };
  });
  assert.ok(shades.dimmestLit > shades.brightestUnlit, JSON.stringify(shades));
  assert.equal(await page.getAttribute('#mirror-section', 'data-live'), 'true');

  // A program that stops sending while music plays: the view says so.
  program.kill('SIGSTOP');
  try {
    await page.waitForSelector('#mirror-section[data-live="false"]', { timeout: 4000 });
    assert.match(await page.textContent('#mirror-stale'), /^Not live: no picture/);
    await shot(page, 'mirror-not-live.png', '#mirror-section');
  } finally {
    program.kill('SIGCONT');
  }
  await page.waitForSelector('#mirror-section[data-live="true"]', { timeout: 10000 });

  // The full-size model: the navigation cluster and the number pad stand apart.
  await chooseDevice(page, FULL_SIZE);
  await page.click('#use-keyboard');
  await page.waitForSelector(`#keyboard-section[data-active="${FULL_SIZE.code}"]`, { timeout: 30000 });
  await page.waitForSelector('#mirror[data-blocks="14,17"]');
  const gaps = await page.$eval('#mirror', (mirror) => {
    const box = (offset) => mirror.querySelector(`.key[data-offset="${offset}"]`).getBoundingClientRect();
    // Number row: places 12, 13 (main block), 14 (navigation), 16, 17 (number pad).
    return {
      inBlock: box(245).left - box(227).right,
      beforeNavigation: box(263).left - box(245).right,
      beforeNumberPad: box(317).left - box(299).right,
      enterToNumberPad: box(323).left - box(251).right,
      letter: box(227).width,
    };
  });
  assert.ok(gaps.beforeNavigation > gaps.inBlock + gaps.letter / 3, JSON.stringify(gaps));
  assert.ok(gaps.beforeNumberPad > gaps.inBlock + gaps.letter / 3, JSON.stringify(gaps));
  assert.ok(gaps.enterToNumberPad > 3 * gaps.letter, 'Enter does not reach into the navigation cluster');
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 5);
  await shot(page, 'full-size-live.png', '#mirror-section');

  await stopProgram(program);
  program = null;
  await page.waitForSelector('#mirror-section[data-live="false"]', { timeout: 5000 });
  assert.match(await page.textContent('#mirror-stale'), /connection to the lighting program is lost/);
  await shot(page, 'mirror-offline.png', '#mirror-section');
});
