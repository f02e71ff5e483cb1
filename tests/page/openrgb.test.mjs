// Other RGB programs drive the keyboard through the program's SDK server,
// seen from the real third-party client (npm openrgb-sdk) against the real
// program with a simulated cable keyboard and music: the port's defaults,
// negotiation and the controller for every protocol version, colours and
// modes on the keys, the music coming back, hot-plug notices and hostile
// input.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { connect as tcpConnect } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import sdk from 'openrgb-sdk';
import { launchChromium } from './browser.mjs';
import { startProgram, stopProgram, writeMusic } from './program.mjs';
import { createServer } from 'node:net';

const { Client } = sdk;
const HERE = dirname(fileURLToPath(import.meta.url));
const CODE = '0f00000000e7';
const GURGLING = 172;
const SDK_PORT = 6742;

const artifacts = process.env.KYREX_BUILD_DIR
  ? join(process.env.KYREX_BUILD_DIR, 'page-artifacts')
  : join(HERE, 'artifacts');
const work = mkdtempSync(join(tmpdir(), 'kyrex-openrgb-'));
const wavPath = join(work, 'music.wav');
const reportLog = join(work, 'reports.txt');
const control = join(work, 'plugged.txt');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
let program = null;

// The key offsets of the model in LED order: the rows of Key_Columns, top
// row first, each key once.
function keyOffsets() {
  const text = readFileSync(join(HERE, '../../resources/Audion_Configs', `${CODE}.ini`), 'utf8');
  const section = text.split('[Key_Columns]')[1].split('[')[0];
  const offsets = [];
  for (const m of section.matchAll(/RowButton_\d+\s*=\s*"([^"]*)"/g))
    for (const piece of m[1].split(',')) {
      const n = Number(piece.trim());
      if (n >= 8 && !offsets.includes(n)) offsets.push(n);
    }
  return offsets;
}
const OFFSETS = keyOffsets();

function writeSettings(enabled) {
  const load = JSON.stringify({
    Cmd: 'ChangeDevice',
    CmdId: 6,
    Data: { ConnectType: 'Cable', Pid: '9001', Uuid: `0x${CODE}`, Vid: '1a2c' },
  });
  const dir = join(work, 'data', 'QZuMusicKyrexPlug');
  mkdirSync(dir, { recursive: true });
  writeFileSync(
    join(dir, 'data.ini'),
    `[default]\nLoad="${load.replaceAll('"', '\\"')}"\n\n[AudioParam]\nDefaultAudio=${GURGLING}\n\n` +
      `[OpenRGB]\nEnabled=${enabled}\n`,
  );
}

async function start(enabled, keepSettings = false) {
  if (!keepSettings) writeSettings(enabled);
  writeFileSync(control, `${CODE}\n`);
  program = await startProgram({
    work,
    logPath: join(artifacts, 'openrgb-program.log'),
    env: {
      KYREX_SIM_KEYBOARDS: `${CODE},1a2c,9001,cable`,
      KYREX_SIM_REPORT_LOG: reportLog,
      KYREX_SIM_CONTROL: control,
      KYREX_AUDIO_SOURCE: `file:${wavPath}`,
    },
  });
}

// The key colours (0xBBGGRR, as the SDK writes them) of every lit frame the
// keyboard received after report `since`.
function framesSince(since) {
  let lines = [];
  try {
    lines = readFileSync(reportLog, 'utf8').split('\n').slice(since);
  } catch {
    return [];
  }
  const frames = [];
  for (const line of lines) {
    const [code, kind, hex] = line.split(' ');
    if (code !== CODE || kind !== 'feature' || !hex || hex.length < 1000) continue;
    const bytes = Buffer.from(hex, 'hex');
    frames.push(OFFSETS.map((o) => bytes[o] | (bytes[o + 1] << 8) | (bytes[o + 2] << 16)));
  }
  return frames;
}

function reportMark() {
  try {
    return readFileSync(reportLog, 'utf8').split('\n').length - 1;
  } catch {
    return 0;
  }
}

const rgb = (c) => ({ red: c & 0xff, green: (c >> 8) & 0xff, blue: (c >> 16) & 0xff });
const value = (c) => c.red | (c.green << 8) | (c.blue << 16);

async function client(name, settings = {}) {
  const c = new Client(name, SDK_PORT, '127.0.0.1', settings);
  await c.connect(2000);
  return c;
}

// Local addresses of the sockets listening on the SDK port (IPv4 and IPv6).
function listening() {
  const text = ['/proc/net/tcp', '/proc/net/tcp6'].map((f) => readFileSync(f, 'utf8')).join('\n');
  return text
    .split('\n')
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f[3] === '0A' && f[1] && f[1].endsWith(`:${SDK_PORT.toString(16).toUpperCase()}`))
    .map((f) => f[1]);
}

function rssKb(pid) {
  const m = readFileSync(`/proc/${pid}/status`, 'utf8').match(/VmRSS:\s+(\d+)/);
  return Number(m[1]);
}

// A raw connection that writes `bytes` and resolves once the server closed
// it (true) or after `ms` (false).
function rawSend(bytes, ms = 3000) {
  return new Promise((resolve) => {
    const s = tcpConnect(SDK_PORT, '127.0.0.1');
    const timer = setTimeout(() => {
      s.destroy();
      resolve(false);
    }, ms);
    s.on('connect', () => s.write(bytes));
    s.on('error', () => {});
    s.on('close', () => {
      clearTimeout(timer);
      resolve(true);
    });
    s.on('data', () => {});
  });
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  writeMusic(wavPath, 120, 5);
});

after(async () => {
  await stopProgram(program);
  rmSync(work, { recursive: true, force: true });
});

test('off by default: the port stays closed', async () => {
  await start(false);
  await sleep(500);
  assert.deepEqual(listening(), []);
  await stopProgram(program);
  program = null;
});

test('enabled: loopback only, the keyboard reads as a keyboard in every version', async () => {
  await start(true);
  assert.deepEqual(listening(), ['0100007F:1A56']);
  const c = await client('reader');
  assert.equal(c.protocolVersion, 4);
  assert.equal(await c.getControllerCount(), 1);
  assert.deepEqual(await c.getProfileList(), []);
  const device = await c.getControllerData(0);
  assert.equal(device.type, 5);
  assert.equal(device.name, 'Reference model');
  assert.equal(device.serial, CODE);
  const names = device.modes.map((m) => m.name);
  assert.deepEqual(names.slice(0, 3), ['Direct', 'Static', 'Off']);
  assert.ok(names.includes('Gurgling Stream') && names.includes('Dynamic Spectrum'), names.join());
  assert.equal(device.modes[device.activeMode].name, 'Gurgling Stream');
  assert.equal(device.zones.length, 1);
  const zone = device.zones[0];
  assert.equal(zone.name, 'Keyboard');
  assert.equal(zone.type, 2);
  assert.equal(zone.ledsCount, OFFSETS.length);
  assert.equal(zone.matrix.height, 6);
  assert.equal(zone.matrix.width, 15);
  assert.equal(device.leds.length, OFFSETS.length);
  const ledNames = device.leds.map((l) => l.name);
  for (const key of ['Key: Escape', 'Key: Space', 'Key: Enter', 'Key: F12', 'Key: Up Arrow'])
    assert.ok(ledNames.includes(key), key);
  assert.equal(new Set(ledNames).size, ledNames.length);
  c.disconnect();

  // At least 32 clients at once, every one served.
  const many = await Promise.all(Array.from({ length: 32 }, (_, i) => client(`many ${i}`)));
  assert.deepEqual(await Promise.all(many.map((m) => m.getControllerCount())), Array(32).fill(1));
  for (const m of many) m.disconnect();

  for (const version of [0, 1, 2, 3, 4]) {
    const v = await client(`v${version}`, { forceProtocolVersion: version });
    assert.equal(v.protocolVersion, version);
    const d = await v.getControllerData(0);
    assert.equal(d.name, 'Reference model', `version ${version}`);
    assert.equal(d.vendor, version >= 1 ? 'Kyrex' : undefined);
    assert.equal(d.leds.length, OFFSETS.length, `version ${version}`);
    assert.equal(d.colors.length, OFFSETS.length, `version ${version}`);
    assert.deepEqual(d.modes.map((m) => m.name), names, `version ${version}`);
    assert.equal(d.modes[3].brightness, version >= 3 ? 100 : undefined);
    if (version >= 4) assert.deepEqual(d.zones[0].segments, []);
    v.disconnect();
  }
});

test('Direct colours reach every key, read back, and a single LED changes alone', async () => {
  const c = await client('painter');
  const colours = OFFSETS.map((_, i) => (i * 0x030507 + 0x102030) & 0xffffff);
  c.setCustomMode(0);
  c.updateLeds(0, colours.map(rgb));
  await sleep(700);
  assert.deepEqual(framesSince(0).at(-1), colours);
  // The music goes on playing and paints nothing while the client drives.
  const mark = reportMark();
  await sleep(800);
  for (const f of framesSince(mark)) assert.deepEqual(f, colours, 'the music painted over the client');
  const device = await c.getControllerData(0);
  assert.equal(device.modes[device.activeMode].name, 'Direct');
  assert.deepEqual(device.colors.map(value), colours);

  c.updateSingleLed(0, 5, rgb(0xabcdef));
  await sleep(500);
  const last = framesSince(0).at(-1);
  const expected = [...colours];
  expected[5] = 0xabcdef;
  assert.deepEqual(last, expected);

  // The program's brightness dims the client's colours on the keys, not
  // what the client reads back.
  await c.updateMode(0, { name: 'Direct', brightness: 50 });
  await sleep(500);
  const dimmed = framesSince(0).at(-1);
  assert.ok(dimmed.every((x, i) => x !== expected[i] || x === 0), 'not dimmed');
  assert.ok(dimmed[5] > 0 && (dimmed[5] & 0xff) < 0xef, dimmed[5].toString(16));
  assert.deepEqual((await c.getControllerData(0)).colors.map(value), expected);
  await c.updateMode(0, { name: 'Direct', brightness: 100 });
  await sleep(300);

  // The music comes back when the client leaves.
  c.disconnect();
  await sleep(1000);
  const back = framesSince(reportMark() - 5);
  const after = reportMark();
  await sleep(1000);
  const music = framesSince(after);
  assert.ok(music.some((f) => f.join() !== expected.join() && f.some((x) => x !== 0)),
    `no music frame after the client left (${back.length})`);
});

test('Static, Off and a music mode show on the keys; Static stays when its client leaves', async () => {
  const c = await client('modes');
  await c.updateMode(0, { name: 'Static', colors: [rgb(0x2040ff)] });
  await sleep(700);
  let frame = framesSince(0).at(-1);
  assert.ok(frame.every((x) => x === 0x2040ff), 'static colour');
  let device = await c.getControllerData(0);
  assert.equal(device.modes[device.activeMode].name, 'Static');

  await c.updateMode(0, 'Off');
  await sleep(700);
  frame = framesSince(0).at(-1);
  assert.ok(frame.every((x) => x === 0), 'off');

  await c.updateMode(0, 'Static');
  c.disconnect();
  await sleep(1500);
  const mark = reportMark();
  await sleep(700);
  for (const f of framesSince(mark)) assert.ok(f.every((x) => x === 0x2040ff), 'static went');

  const m = await client('music');
  await m.updateMode(0, 'Dazzling Rock');
  await sleep(1500);
  device = await m.getControllerData(0);
  assert.equal(device.modes[device.activeMode].name, 'Dazzling Rock');
  const lit = framesSince(reportMark() - 10);
  assert.ok(lit.some((f) => f.some((x) => x !== 0) && !f.every((x) => x === f[0])), 'no music');
  m.disconnect();
});

// openrgb-sdk 0.6.0 passes a packet without a body on only while one of its
// own requests waits, so the notices are read from a plain connection and
// the count from the client.
test('device list updates on unplug and plug', async () => {
  const c = await client('watcher');
  const ids = [];
  const watcher = tcpConnect(SDK_PORT, '127.0.0.1');
  let pending = Buffer.alloc(0);
  watcher.on('data', (d) => {
    pending = Buffer.concat([pending, d]);
    while (pending.length >= 16) {
      const size = pending.readUInt32LE(12);
      if (pending.length < 16 + size) break;
      ids.push(pending.readUInt32LE(8));
      pending = pending.subarray(16 + size);
    }
  });
  await new Promise((r) => watcher.on('connect', r));
  const plug = async (text, count) => {
    writeFileSync(`${control}.tmp`, text);
    renameSync(`${control}.tmp`, control);
    const deadline = Date.now() + 5000;
    while (ids.length < count && Date.now() < deadline) await sleep(100);
    assert.deepEqual(ids, Array(count).fill(100));
  };
  await plug('# nothing plugged\n', 1);
  assert.equal(await c.getControllerCount(), 0);
  await plug(`${CODE}\n`, 2);
  assert.equal(await c.getControllerCount(), 1);
  watcher.destroy();
  c.disconnect();
});

test('hostile packets close their connection only; memory stays bounded', async (t) => {
  const header = (id, size, device = 0) => {
    const b = Buffer.alloc(16);
    b.write('ORGB');
    b.writeUInt32LE(device, 4);
    b.writeUInt32LE(id, 8);
    b.writeUInt32LE(size, 12);
    return b;
  };
  const before = rssKb(program.pid);
  const cases = [
    ['a body far over the cap', header(1050, 0x7fffffff)],
    ['no magic', Buffer.from('GET / HTTP/1.1\r\n\r\n')],
    ['more colours than bytes', Buffer.concat([header(1050, 6), Buffer.from([6, 0, 0, 0, 0xff, 0xff])])],
    ['a mode cut short', Buffer.concat([header(1101, 8), Buffer.alloc(8)])],
  ];
  for (const [name, bytes] of cases) assert.ok(await rawSend(bytes), name);
  // Unknown ids and device indices are ignored, the connection stays.
  assert.equal(await rawSend(Buffer.concat([header(9999, 0), header(1050, 0, 7)]), 800), false);
  for (let i = 0; i < 4; i++) await rawSend(randomBytes(256 * 1024), 5000);

  // Clients that never read their replies.
  const sockets = [];
  for (let i = 0; i < 40; i++) {
    const s = tcpConnect(SDK_PORT, '127.0.0.1');
    s.on('error', () => {});
    s.pause();
    const ask = Buffer.concat([header(1, 4), Buffer.from([4, 0, 0, 0])]);
    s.on('connect', () => {
      for (let k = 0; k < 200; k++) s.write(ask);
    });
    sockets.push(s);
  }
  await sleep(3000);
  for (const s of sockets) s.destroy();
  await sleep(500);

  const c = await client('after');
  assert.equal((await c.getControllerData(0)).name, 'Reference model');
  c.disconnect();
  const grown = rssKb(program.pid) - before;
  t.diagnostic(`RSS grew by ${grown} kB`);
  assert.ok(grown < 20 * 1024, `RSS grew by ${grown} kB`);
});

// The client's colours come as one frame, long before a page opened later
// knows its keyboard's layout; the live view must still show them.
test("a page opened while a client drives shows the client's colours", async () => {
  const c = await client('Late page script');
  const browser = await launchChromium();
  try {
    const device = await c.getControllerData(0);
    c.updateLeds(0, device.leds.map(() => rgb(0x40a010)));
    await sleep(500);
    const page = await (await browser.newContext({ locale: 'en-US' })).newPage();
    await page.goto('http://127.0.0.1:5170/');
    await page.waitForFunction(
      () => document.getElementById('control-owner').textContent === 'Controlled by Late page script',
      null, { timeout: 5000 });
    await page.waitForFunction(
      () => {
        const m = document.getElementById('mirror');
        return m.dataset.keys > 0 && m.dataset.lit === m.dataset.keys;
      },
      null, { timeout: 2000 }).catch(() => {});
    const view = await page.evaluate(() => {
      const m = document.getElementById('mirror');
      return { keys: m.dataset.keys, lit: m.dataset.lit, first: m.querySelector('.key')?.dataset.rgb };
    });
    assert.deepEqual(view, { keys: String(OFFSETS.length), lit: String(OFFSETS.length), first: '16,160,64' });
  } finally {
    c.disconnect();
    await browser.close().catch(() => {});
  }
});

test('the page shows the section, who drives, and a port that is taken', async () => {
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ locale: 'en-US', viewport: { width: 1100, height: 1400 } });
    const page = await context.newPage();
    await page.goto('http://127.0.0.1:5170/');
    await page.waitForSelector('#openrgb-address:not(:empty)', { timeout: 10000 });
    assert.equal(await page.textContent('#openrgb-heading'), 'Other RGB programs (OpenRGB)');
    assert.equal(await page.isChecked('#openrgb-enabled'), true);
    assert.match(await page.textContent('#openrgb-address'), /127\.0\.0\.1:6742/);
    assert.equal(await page.isVisible('#openrgb-warning'), false);

    const c = await client('Lamp script');
    c.setCustomMode(0);
    await page.waitForFunction(
      () => document.getElementById('control-owner').textContent === 'Controlled by Lamp script',
      null, { timeout: 3000 });
    assert.match(await page.textContent('#openrgb-clients'), /Lamp script/);
    await page.screenshot({ path: join(artifacts, 'openrgb-section.png'), fullPage: true });

    // Choosing an effect on the page takes the keys back.
    await page.click(`#effects [data-mode="${GURGLING}"]`);
    await page.waitForSelector('#control-owner', { state: 'hidden', timeout: 3000 });
    const device = await c.getControllerData(0);
    assert.equal(device.modes[device.activeMode].name, 'Gurgling Stream');
    c.disconnect();

    // Other computers: the warning; a port in use: said, the program runs on.
    await page.check('#openrgb-others');
    await page.waitForSelector('#openrgb-warning', { state: 'visible', timeout: 3000 });
    assert.ok(/^0+:1A56$/.test(listening()[0] ?? ''), listening().join());
    await page.uncheck('#openrgb-others');
    const blocker = createServer().listen(6743, '127.0.0.1');
    await new Promise((r) => blocker.on('listening', r));
    await page.fill('#openrgb-port', '6743');
    await page.dispatchEvent('#openrgb-port', 'change');
    await page.waitForFunction(
      () => /already in use/.test(document.getElementById('openrgb-status').textContent),
      null, { timeout: 3000 });
    blocker.close();
    await page.fill('#openrgb-port', '6742');
    await page.dispatchEvent('#openrgb-port', 'change');
    await page.uncheck('#openrgb-enabled');
    await page.waitForFunction(
      () => /^Off/.test(document.getElementById('openrgb-status').textContent), null, { timeout: 3000 });
    assert.deepEqual(listening(), []);
    assert.equal(program.exitCode, null);
    await context.close();
  } finally {
    await browser.close().catch(() => {});
  }
});

test('a saved Static is the choice at the next start', async () => {
  await stopProgram(program); // the page turned the server off
  await start(true);
  const c = await client('saver');
  await c.saveMode(0, { name: 'Static', colors: [rgb(0x00ff40)] });
  await sleep(500);
  c.disconnect();
  await stopProgram(program);
  const mark = reportMark();
  await start(true, true);
  await sleep(2500);
  const frames = framesSince(mark);
  assert.ok(frames.length > 0, 'nothing shown after the start');
  assert.ok(frames.at(-1).every((x) => x === 0x00ff40), 'not the saved colour');
  const again = await client('reader');
  const device = await again.getControllerData(0);
  assert.equal(device.modes[device.activeMode].name, 'Static');
  // A music mode chosen again is the next start's choice.
  await again.updateMode(0, 'Gurgling Stream');
  await sleep(500);
  again.disconnect();
  const ini = readFileSync(join(work, 'data', 'QZuMusicKyrexPlug', 'data.ini'), 'utf8');
  assert.doesNotMatch(ini, /StartMode/);
});
