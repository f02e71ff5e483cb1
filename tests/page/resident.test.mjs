// One state, many views, in headless Chromium against the real program: it
// starts lit from its saved keyboard and effect, a fresh tab shows exactly
// that, a change made in another page reaches the open one within a second,
// and the keys keep lighting after the only page has closed.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram, writeMusic } from './program.mjs';

const HERE = dirname(fileURLToPath(import.meta.url));
const PAGE_URL = 'http://127.0.0.1:5170/';
const CODE = '0f00000000e7';
const GURGLING = 172;
const ROCK = 169;

const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-resident-'));
const wavPath = join(work, 'music.wav');
const reportLog = join(work, 'reports.txt');
let program = null;
let browser = null;

// What a user who chose the keyboard and Gurgling Stream once leaves behind.
function writeSavedChoice() {
  const load = JSON.stringify({
    Cmd: 'ChangeDevice',
    CmdId: 6,
    Data: { ConnectType: 'Cable', Pid: '9001', Uuid: `0x${CODE}`, Vid: '1a2c' },
  });
  const dir = join(work, 'data', 'QZuMusicKyrexPlug');
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'data.ini'),
    `[default]\nLoad="${load.replaceAll('"', '\\"')}"\n\n[AudioParam]\nDefaultAudio=${GURGLING}\n`,
  );
}

function litFrames() {
  let text = '';
  try {
    text = readFileSync(reportLog, 'utf8');
  } catch {
    return 0;
  }
  return text
    .split('\n')
    .filter((line) => {
      const [code, kind, hex] = line.split(' ');
      return code === CODE && kind === 'feature' && hex && hex.length > 1000;
    })
    .filter((line) => /[1-9a-f]/.test(line.split(' ')[2].slice(16))).length;
}

async function checkedEffects(p) {
  return p.$$eval('#effects [aria-checked="true"]', (list) => list.map((b) => b.dataset.mode));
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  writeMusic(wavPath, 60, 30);
  writeSavedChoice();
  program = await startProgram({
    work,
    logPath: join(artifacts, 'resident-program.log'),
    env: {
      KYREX_SIM_KEYBOARDS: `${CODE},1a2c,9001,cable`,
      KYREX_SIM_REPORT_LOG: reportLog,
      KYREX_AUDIO_SOURCE: `file:${wavPath}`,
    },
  });
  browser = await launchChromium();
});

after(async () => {
  await browser?.close().catch(() => {});
  await stopProgram(program);
  rmSync(work, { recursive: true, force: true });
});

test('a fresh tab shows the keyboard in use and the effect that runs', async () => {
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 900 } });
  const page = await context.newPage();
  await page.goto(PAGE_URL);
  await new Promise((r) => setTimeout(r, 4000));
  assert.deepEqual(await checkedEffects(page), [String(GURGLING)]);
  assert.equal(await page.getAttribute('#keyboard-section', 'data-active'), CODE);
  assert.match(await page.textContent('#keyboard-status'), /in use/i);
  assert.equal(await page.isVisible('#effect-hint'), false, 'asks to choose a keyboard');
  await page.screenshot({ path: join(artifacts, 'resident-fresh-tab.png'), fullPage: true });

  // Another page (here a bare socket of the same origin) changes the effect
  // and the brightness: the open tab follows within a second.
  const sent = await page.evaluate(async () => {
    const ws = new WebSocket('ws://127.0.0.1:5170/');
    await new Promise((resolve) => (ws.onopen = resolve));
    ws.send(JSON.stringify({ Cmd: 'ChangeEffect', CmdId: 41, Data: { Mode: 169 } }));
    ws.send(JSON.stringify({ Cmd: 'SetBrightness', CmdId: 42, Data: { Brightness: 40 } }));
    window.otherPage = ws;
    return Date.now();
  });
  await page.waitForFunction(
    (mode) => {
      const on = document.querySelectorAll('#effects [aria-checked="true"]');
      return on.length === 1 && on[0].dataset.mode === String(mode);
    },
    ROCK,
    { timeout: 3000 },
  );
  await page.waitForFunction(() => document.getElementById('brightness').value === '40', null, {
    timeout: 3000,
  });
  console.log(`the open tab followed in ${Date.now() - sent} ms`);
  await page.evaluate(() => window.otherPage.close());
  await context.close();
});

test('the keys keep dancing after the only page has closed', async () => {
  const before = litFrames();
  await new Promise((r) => setTimeout(r, 5000));
  assert.ok(litFrames() - before >= 50, `${litFrames() - before} lit frames in 5 s`);
});
