// What a new user meets, in headless Chromium against the real program with
// a simulated cable keyboard and a simulated wireless receiver, music from a
// file and then silence: the model found by itself, a keyboard that looks
// like one, brightness, sound level and silence, unplugging, a page that
// went offline, and a second tab. Screenshots of every state go to the build
// folder's page-artifacts/.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram, writeMusic } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const CABLE = { code: '0f00000000e7', vidPid: '1a2c:9001', name: 'Reference model' };
const RECEIVER = { code: '0a0000011087', vidPid: '1a2c:9002', name: 'Tenkeyless, 87 keys' };
const KEYBOARDS = `${CABLE.code},1a2c,9001,cable;${RECEIVER.code},1a2c,9002,wireless`;
const MUSIC_SECONDS = 45; // counted from the start of the program
const SILENCE_SECONDS = 120;
const GURGLING = 172;
const OFF = 180;

const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-first-run-'));
const wavPath = join(work, 'music.wav');
const reportLog = join(work, 'reports.txt');
const control = join(work, 'plugged');
let program = null;
let browser = null;
let context = null;
let page = null;

function launchProgram() {
  return startProgram({
    work,
    logPath: join(artifacts, 'first-run-program.log'),
    env: {
      KYREX_SIM_KEYBOARDS: KEYBOARDS,
      KYREX_SIM_REPORT_LOG: reportLog,
      KYREX_SIM_CONTROL: control,
      KYREX_AUDIO_SOURCE: `file:${wavPath}`,
    },
  });
}

// Which keyboards are plugged in, replaced in one step as the seam wants.
function plug(codes) {
  writeFileSync(`${control}.new`, codes.map((c) => `${c}\n`).join(''));
  renameSync(`${control}.new`, control);
}

function shot(p, name) {
  return p.screenshot({ path: join(artifacts, name), fullPage: true });
}

// Lighting frames the cable keyboard received from line `from` on: the key
// bytes (8-517) of each feature report that carries a frame.
function cableFrames(from = 0) {
  let lines = [];
  try {
    lines = readFileSync(reportLog, 'utf8').split('\n');
  } catch {
    return { frames: [], next: 0 };
  }
  const frames = [];
  for (const line of lines.slice(from)) {
    const [code, kind, hex] = line.split(' ');
    if (code !== CABLE.code || kind !== 'feature' || !hex || hex.slice(2, 16) !== '08000001007a01')
      continue;
    frames.push(Buffer.from(hex, 'hex').subarray(8, 518));
  }
  return { frames, next: lines.length - 1 };
}

async function until(what, check, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`${what}: not seen within ${timeoutMs / 1000} s`);
}

function contrast(a, b) {
  const lum = (css) => {
    const [r, g, b2] = css.match(/\d+/g).slice(0, 3).map(Number);
    const lin = (v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b2);
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

async function chooseDevice(p, keyboard) {
  const option = p.locator(`#device option:has-text("${keyboard.vidPid}")`);
  await p.selectOption('#device', await option.getAttribute('value'));
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  writeMusic(wavPath, MUSIC_SECONDS, SILENCE_SECONDS);
  program = await launchProgram();
  browser = await launchChromium();
  context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 900 } });
  page = await context.newPage();
  await page.goto(PAGE_URL);
  await page.waitForSelector('body[data-connection="open"]', { timeout: 15000 });
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopProgram(program);
  rmSync(work, { recursive: true, force: true });
});

test('each keyboard tells its model, which is chosen by name; a wrong one is called so', async () => {
  for (const keyboard of [RECEIVER, CABLE]) {
    await page.waitForSelector(`#device option:has-text("${keyboard.vidPid}")`, {
      state: 'attached',
    });
    await chooseDevice(page, keyboard);
    await page.waitForSelector(`#model-note[data-found="${keyboard.code}"]`, { timeout: 30000 });
    assert.equal(await page.inputValue('#model'), keyboard.code);
    assert.match(await page.locator('#model option:checked').textContent(), new RegExp(keyboard.name));
    assert.match(await page.textContent('#model-note'), new RegExp(`says it is the model “${keyboard.name}”`));
  }
  await shot(page, 'model-found.png');

  await page.selectOption('#model', '0a0000011104');
  await page.click('#use-keyboard');
  await page.waitForSelector('#keyboard-status[data-code="9"]', { timeout: 30000 });
  const said = await page.textContent('#keyboard-status');
  assert.match(said, /does not match/);
  assert.match(said, /Reference model/);
  assert.doesNotMatch(said, /plugged in\.$/);
  await shot(page, 'model-mismatch.png');
});

test('the live view looks like a keyboard and lights with the music', async () => {
  await chooseDevice(page, CABLE);
  assert.equal(await page.inputValue('#model'), CABLE.code);
  await page.click('#use-keyboard');
  await page.waitForSelector(`#keyboard-section[data-active="${CABLE.code}"]`, { timeout: 30000 });
  await page.waitForSelector('#mirror:not([hidden])');

  const view = await page.$eval('#mirror', (mirror) => {
    const box = (offset) => mirror.querySelector(`.key[data-offset="${offset}"]`).getBoundingClientRect();
    const unlit = mirror.querySelector('.key:not(.lit)');
    return {
      keys: mirror.querySelectorAll('.key').length,
      space: box(113).width,
      letter: box(50).width,
      capsLock: box(17).width,
      keyColour: getComputedStyle(unlit).backgroundColor,
      edgeColour: getComputedStyle(unlit).borderTopColor,
      viewColour: getComputedStyle(mirror).backgroundColor,
      label: mirror.getAttribute('aria-label'),
      role: mirror.getAttribute('role'),
    };
  });
  assert.equal(view.keys, 80);
  assert.ok(view.space > 5 * view.letter, `space bar ${view.space} px, letter ${view.letter} px`);
  assert.ok(view.capsLock > 1.8 * view.letter, `caps lock ${view.capsLock} px`);
  // Unlit keys are dark (darker than the view); their edge shows the shape.
  assert.ok(contrast(view.edgeColour, view.viewColour) >= 3, `${view.edgeColour} on ${view.viewColour}`);
  assert.ok(contrast(view.keyColour, 'rgb(0, 0, 0)') < 1.1, `unlit key ${view.keyColour}`);
  assert.equal(view.role, 'img');
  assert.match(view.label, /^Live view of the keyboard: 80 keys, \d+ lit\.$/);

  // Effects the program cannot draw yet are marked and cannot be chosen.
  const effects = await page.$$eval('#effects button', (buttons) =>
    buttons.map((b) => ({ mode: Number(b.dataset.mode), built: b.dataset.built !== 'false', disabled: b.disabled, text: b.textContent })),
  );
  assert.ok(effects.find((e) => e.mode === GURGLING).built);
  for (const e of effects) {
    assert.equal(e.disabled, !e.built, `effect ${e.mode}`);
    assert.equal(/not available yet/.test(e.text), !e.built, `effect ${e.mode}: ${e.text}`);
  }
  if (effects.some((e) => !e.built)) assert.equal(await page.isVisible('#effects-note'), true);

  await page.click(`#effects button[data-mode="${GURGLING}"]`);
  await page.waitForSelector(`#effect-section[data-mode="${GURGLING}"]`);
  await page.waitForSelector('#sound:not([hidden])', { timeout: 10000 });
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 10, null, {
    timeout: 15000,
  });
  await page.waitForFunction(() => document.querySelector('#level').value > 0, null, { timeout: 10000 });
  await shot(page, 'keyboard-with-music.png');
});

test('Dynamic Spectrum, once the program has it, lights the view', async (t) => {
  const built = await page.$eval('#effects button[data-mode="428"]', (b) => b.dataset.built !== 'false');
  if (!built) return t.skip('this program has no Dynamic Spectrum yet');
  await page.click('#effects button[data-mode="428"]');
  await page.waitForSelector('#effect-section[data-mode="428"]');
  await page.waitForSelector('#palette-controls:not([hidden])');
  await page.waitForSelector('#colour-controls', { state: 'hidden' });
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 10, null, {
    timeout: 15000,
  });
  await shot(page, 'dynamic-spectrum.png');
  await page.click(`#effects button[data-mode="${GURGLING}"]`);
  await page.waitForSelector(`#effect-section[data-mode="${GURGLING}"]`);
});

test('the words say what the controls do, and greyed ones say why', async () => {
  assert.equal((await page.textContent('label.switch')).trim(), 'Colour cycle');
  await page.check('#mix');
  assert.equal(await page.isDisabled('#colour'), true);
  assert.match(await page.textContent('#colour-note'), /Turn it off to choose one colour/);
  await page.uncheck('#mix');
  assert.equal(await page.isDisabled('#colour'), false);

  const spectrum = await page.$eval('#effect-section', (box) => ({
    ends: [...box.querySelectorAll('#sensitivity-controls .slider .end')].map((e) => e.textContent),
    paletteLabel: box.querySelector('#palette-label').textContent,
    swatches: [...box.querySelectorAll('.swatch')].map((s) => ({
      name: s.getAttribute('aria-label'),
      painted: getComputedStyle(s).backgroundImage !== 'none' || getComputedStyle(s).backgroundColor !== 'rgba(0, 0, 0, 0)',
    })),
  }));
  assert.equal(await page.getByRole('slider', { name: 'Sensitivity', exact: true }).count(), 1);
  assert.deepEqual(spectrum.ends, ['low', 'high']);
  assert.match(spectrum.paletteLabel, /^Palette: /);
  assert.equal(spectrum.swatches.length, 20);
  assert.ok(spectrum.swatches.every((s) => s.painted && s.name && !/black/i.test(s.name)));
});

test('brightness 50 % halves the key bytes the keyboard receives', async () => {
  await page.fill('#colour', '#00ff00');
  // Full-strength green reaches the keyboard first.
  await until('full green frames', () => {
    const { frames } = cableFrames();
    return frames.some((f) => f.includes(255));
  });
  await page.fill('#brightness', '50');
  await page.waitForFunction(() => document.querySelector('#brightness-value').textContent === '50 %');
  await until('brightness stored', () => readFileSync(join(work, 'data', 'QZuMusicKyrexPlug', 'data.ini'), 'utf8').includes('Brightness=50'));
  const mark = cableFrames().next + 1;
  const { frames } = await until('dimmed frames', () => {
    const seen = cableFrames(mark);
    return seen.frames.filter((f) => f.some((b) => b > 0)).length >= 5 ? seen : null;
  });
  const highest = Math.max(...frames.map((f) => Math.max(...f)));
  assert.equal(highest, 128, 'the brightest key byte of the dimmed frames');
  await shot(page, 'brightness-50.png');
  await page.fill('#brightness', '100');
  await until('brightness back', () => readFileSync(join(work, 'data', 'QZuMusicKyrexPlug', 'data.ini'), 'utf8').includes('Brightness=100'));
});

test('silence brings a hint and a quiet meter', async () => {
  await page.waitForSelector('#silence-hint:not([hidden])', { timeout: (MUSIC_SECONDS + 30) * 1000 });
  assert.match(await page.textContent('#silence-hint'), /^Play some music/);
  assert.equal(await page.$eval('#level', (m) => m.value), 0);
  await shot(page, 'silence-hint.png');
});

test('unplugging and plugging back are shown', async () => {
  plug([RECEIVER.code]);
  await page.waitForSelector('#device-status[data-code="gone"]', { timeout: 15000 });
  assert.match(await page.textContent('#device-status'), /Keyboard disconnected/);
  assert.equal(await page.textContent('#keyboard-status'), '');
  await shot(page, 'keyboard-unplugged.png');
  plug([RECEIVER.code, CABLE.code]);
  await page.waitForSelector('#device-status[data-code="0"]', { timeout: 15000 });
  assert.match(await page.textContent('#device-status'), /Keyboard reconnected/);
  assert.match(await page.textContent('#keyboard-status'), /is in use/);
  await page.waitForSelector(`#effect-status[data-code="0"]`, { timeout: 15000 });
});

test('the page fits a 360 px wide screen without sideways scrolling', async () => {
  await page.setViewportSize({ width: 360, height: 780 });
  const widths = await page.evaluate(() => ({
    page: document.documentElement.scrollWidth,
    mirror: document.querySelector('#mirror').getBoundingClientRect().right,
  }));
  await shot(page, 'narrow-360.png');
  await page.setViewportSize({ width: 1100, height: 900 });
  assert.ok(widths.page <= 360, `page ${widths.page} px wide`);
  assert.ok(widths.mirror <= 360, `live view ends at ${widths.mirror} px`);
});

test('an effect chosen while offline is sent when the program is back', async () => {
  await page.click(`#effects button[data-mode="${OFF}"]`);
  await page.waitForSelector(`#effect-section[data-mode="${OFF}"]`);
  await stopProgram(program);
  await page.waitForSelector('body[data-connection="waiting"]', { timeout: 15000 });
  await page.click(`#effects button[data-mode="${GURGLING}"]`);
  await page.waitForSelector('#effect-status[data-code="queued"]');
  assert.match(await page.textContent('#effect-status'), /kept and sent/);
  program = await launchProgram();
  await page.waitForSelector('body[data-connection="open"]', { timeout: 20000 });
  await page.waitForSelector(`#effect-status[data-code="0"]`, { timeout: 30000 });
  assert.equal(await page.getAttribute('#effect-section', 'data-mode'), String(GURGLING));
  await page.waitForFunction(() => Number(document.querySelector('#mirror').dataset.lit) > 0, null, {
    timeout: 20000,
  });
});

test('an older tab is told that another took over and can take it back', async () => {
  const newer = await context.newPage();
  try {
    await newer.goto(PAGE_URL);
    await newer.waitForSelector('body[data-connection="open"]', { timeout: 15000 });
    // The program tells the older tab as soon as the newer one follows it.
    await page.waitForSelector('#taken-over:not([hidden])', { timeout: 2000 });
    assert.equal(await page.getAttribute('#mirror', 'data-lit'), '0');
    assert.equal(await page.isVisible('#sound'), false);
    assert.match(await page.textContent('#taken-over'), /Another tab/);
    assert.equal(await page.getAttribute('#connection', 'data-state'), 'taken');
    await shot(page, 'taken-over.png');
    await page.click('#take-back');
    await page.waitForSelector('#taken-over', { state: 'hidden', timeout: 15000 });
    await newer.waitForSelector('#taken-over:not([hidden])', { timeout: 2000 });
    // The page that took its place back chooses its keyboard and effect again.
    await page.waitForSelector(`#effect-status[data-code="0"]`, { timeout: 30000 });
  } finally {
    await newer.close();
  }
});
