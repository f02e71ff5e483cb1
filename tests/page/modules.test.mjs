// The page's modules in headless Chromium, without the program: how frames
// become key colours, how replies find their requests, and that every reply
// code has a sentence. The modules are served from page/ by a small static
// server on a free port.

import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './browser.mjs';

const PAGE_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'page');

let server;
let browser;
let page;

before(async () => {
  server = createServer((req, res) => {
    const path = normalize(new URL(req.url, 'http://x').pathname);
    if (path === '/blank.html') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end('<!DOCTYPE html><div id=m></div>');
      return;
    }
    try {
      const body = readFileSync(join(PAGE_DIR, path));
      res.writeHead(200, { 'Content-Type': 'text/javascript' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  browser = await launchChromium();
  page = await browser.newPage();
  await page.goto(`http://127.0.0.1:${server.address().port}/blank.html`);
});

after(async () => {
  await browser?.close();
  server?.close();
});

test('uploaded buffers give each key its colour', async () => {
  const results = await page.evaluate(async () => {
    const { colourOfSlot, slotOfOffset } = await import('/mirror.js');
    const frame = (fill) => {
      const b = new Uint8Array(520);
      fill(b);
      return b;
    };
    const plain = frame((b) => b.set([10, 20, 30], 8 + 3 * 5));
    const single = frame((b) => {
      b.set([1, 2, 3], 8);
      b[519] = 0xff;
    });
    const clear = frame((b) => {
      b.set([...'clear'].map((c) => c.charCodeAt(0)));
      b.set([9, 9, 9], 8);
    });
    return {
      plainSlot5: colourOfSlot(plain, 5),
      plainSlot4: colourOfSlot(plain, 4),
      lastSlot: colourOfSlot(
        frame((b) => b.set([7, 8, 9], 515)),
        169,
      ),
      singleColour: colourOfSlot(single, 40),
      clear: colourOfSlot(clear, 0),
      placeholder: colourOfSlot(new TextEncoder().encode('0000'), 0),
      wholeKeyboard: colourOfSlot(new Uint8Array([5, 6, 7, 0xff]), 12),
      shortBuffer: colourOfSlot(new Uint8Array(300), 0),
      slots: [8, 11, 515, 516, 7, -1, 2000].map(slotOfOffset),
    };
  });
  assert.deepEqual(results, {
    plainSlot5: [10, 20, 30],
    plainSlot4: [0, 0, 0],
    lastSlot: [7, 8, 9],
    singleColour: [1, 2, 3],
    clear: [0, 0, 0],
    placeholder: null,
    wholeKeyboard: [5, 6, 7],
    shortBuffer: null,
    slots: [0, 1, 169, -1, -1, -1, -1],
  });
});

test('runs of empty places widen the keys beside them', async () => {
  const rows = await page.evaluate(async () => {
    const { rowKeys } = await import('/mirror.js');
    const widths = (row) => rowKeys(row).map((k) => [k.offset, k.start, k.span]);
    return {
      // Ctrl, Win, Alt, three empty places, space, three more, Alt: the space
      // bar sits between two runs and takes both.
      bottom: widths([23, 41, 59, -1, -1, -1, 113, -1, -1, -1, 167, 185]),
      // Caps Lock before an empty place; a run at the end widens the last key.
      home: widths([17, -1, 35, 53, -1]),
      leading: widths([-1, -1, 44, 62]),
      empty: widths([-1, -1]),
    };
  });
  assert.deepEqual(rows, {
    bottom: [
      [23, 0, 1],
      [41, 1, 1],
      [59, 2, 1],
      [113, 3, 7],
      [167, 10, 1],
      [185, 11, 1],
    ],
    home: [
      [17, 0, 2],
      [35, 2, 1],
      [53, 3, 2],
    ],
    leading: [
      [44, 0, 3],
      [62, 3, 1],
    ],
    empty: [],
  });
});

test('the mirror places keys from the layout columns and follows frames', async () => {
  const state = await page.evaluate(async () => {
    const { Mirror } = await import('/mirror.js');
    const container = document.getElementById('m');
    const mirror = new Mirror(container);
    // Columns list keys from the bottom row up; -1 is an empty place, and a
    // column may be taller than the row count.
    mirror.show({
      columns: [
        [23, 20, 8],
        [41, -1, 29],
        [59, 38, 53, 50],
      ],
      rows: 3,
    });
    const keys = () =>
      [...container.querySelectorAll('.key')].map((k) => ({
        slot: Number(k.dataset.slot),
        row: Number(k.style.gridRow),
        column: Number(k.style.gridColumn),
        rgb: k.dataset.rgb,
      }));
    const placed = keys();
    const frame = new Uint8Array(520);
    frame.set([255, 0, 0], 20);
    frame.set([0, 0, 9], 53);
    mirror.apply(frame);
    const afterFrame = { lit: container.dataset.lit, frames: container.dataset.frames };
    mirror.apply(new TextEncoder().encode('0000'));
    const afterPlaceholder = { lit: container.dataset.lit, frames: container.dataset.frames };
    const clear = new Uint8Array(520);
    clear.set(new TextEncoder().encode('clear'));
    mirror.apply(clear);
    return {
      placed,
      lit: keys().filter((k) => k.rgb !== '0,0,0'),
      afterFrame,
      afterPlaceholder,
      afterClear: { lit: container.dataset.lit, frames: container.dataset.frames },
      rows: container.style.getPropertyValue('--rows'),
    };
  });
  assert.equal(state.rows, '4');
  assert.deepEqual(
    state.placed.map((k) => [k.slot, k.row, k.column]),
    [
      [5, 4, 1],
      [4, 3, 1],
      [0, 2, 1],
      [11, 4, 2],
      [7, 2, 2],
      [17, 4, 3],
      [10, 3, 3],
      [15, 2, 3],
      [14, 1, 3],
    ],
  );
  assert.deepEqual(state.afterFrame, { lit: '2', frames: '1' });
  assert.deepEqual(state.afterPlaceholder, { lit: '2', frames: '1' });
  assert.deepEqual(state.afterClear, { lit: '0', frames: '2' });
});

test('replies are matched to their requests by id and name', async () => {
  const outcome = await page.evaluate(async () => {
    const { Connection } = await import('/protocol.js');
    // A stand-in socket that records what the page sends.
    class FakeSocket {
      static last = null;
      constructor() {
        this.sent = [];
        FakeSocket.last = this;
        setTimeout(() => this.onopen(), 0);
      }
      send(text) {
        this.sent.push(JSON.parse(text));
      }
      reply(obj) {
        this.onmessage({ data: typeof obj === 'string' ? obj : JSON.stringify(obj) });
      }
    }
    const conn = new Connection('ws://unused/', { WebSocketImpl: FakeSocket, minDelayMs: 10 });
    const opened = new Promise((r) =>
      conn.addEventListener('state', (e) => e.detail.state === 'open' && r()),
    );
    conn.start();
    await opened;
    const ws = FakeSocket.last;
    const settle = (p) =>
      p.then(
        (v) => ({ code: v.code }),
        (e) => ({ error: e.reason }),
      );
    const out = {};

    // A failed first keyboard open answers twice; the second answer is no
    // one's and must not disturb the next request.
    const device = settle(conn.request('ChangeDevice', { Uuid: '0x0f00000000e7' }));
    const deviceId = ws.sent.at(-1).CmdId;
    ws.reply({ Cmd: 'ChangeDevice', Code: 9, ComdId: deviceId, message: null });
    ws.reply({ Cmd: 'NULL', Code: 9, ComdId: 999, message: '未发现设备' });
    out.device = await device;

    // Same id with another name, the pong text and a foreign id are ignored.
    const effects = settle(conn.request('GetSupportedEffects'));
    const effectsId = ws.sent.at(-1).CmdId;
    ws.reply({ Cmd: 'ChangeEffect', Code: 10, ComdId: effectsId, message: null });
    ws.reply("{'Cmd':'pong'}");
    ws.reply({ Cmd: 'GetSupportedEffects', CmdId: effectsId + 100, Code: 2 });
    ws.reply({ Cmd: 'GetSupportedEffects', CmdId: effectsId, Code: 0, Data: {}, Message: null });
    out.effects = await effects;

    const prams = settle(conn.request('Prams'));
    ws.reply({ Cmd: 'Prams', CmdId: ws.sent.at(-1).CmdId, data: { Code: 0, Mode: 180 } });
    out.prams = await prams;

    // A command the program does not know is never answered.
    out.unknown = await settle(conn.request('ListDevices', {}, 50));

    // Texts with the program's control words are never sent.
    const before = ws.sent.length;
    out.unsafe = await settle(conn.request('ChangeEffect', { Colour: 'exit' }));
    out.sentUnsafe = ws.sent.length !== before;

    // Ids skip the values that mean "no id".
    conn.nextId = 998;
    for (let i = 0; i < 2; i++) conn.request('Prams').catch(() => {});
    out.ids = ws.sent.slice(-2).map((c) => c.CmdId);

    // A lost connection fails what is pending and comes back by itself.
    const pending = settle(conn.request('ChangeParam', { Mode: 428 }));
    const states = [];
    conn.addEventListener('state', (e) => states.push(e.detail.state));
    const reopened = new Promise((r) =>
      conn.addEventListener('state', (e) => e.detail.state === 'open' && r()),
    );
    ws.onclose();
    out.pending = await pending;
    await reopened;
    out.states = states;
    out.newSocket = FakeSocket.last !== ws;
    return out;
  });
  assert.deepEqual(outcome, {
    device: { code: 9 },
    effects: { code: 0 },
    prams: { code: 0 },
    unknown: { error: 'timeout' },
    unsafe: { error: 'unsafe' },
    sentUnsafe: false,
    ids: [998, 1000],
    pending: { error: 'closed' },
    states: ['waiting', 'connecting', 'open'],
    newSocket: true,
  });
});

test('every reply code reads as a sentence in both languages', async () => {
  const sentences = await page.evaluate(async () => {
    const { codeSentence } = await import('/i18n.js');
    const out = {};
    for (const language of ['en', 'zh']) {
      for (const [code, cmd] of [
        [0, 'ChangeEffect'],
        [1, 'ChangeDevice'],
        [2, 'ChangeDevice'],
        [2, 'GetSupportedEffects'],
        [6, 'ChangeParam'],
        [7, 'ChangeEffect'],
        [8, 'ChangeEffect'],
        [9, 'ChangeDevice'],
        [10, 'ChangeEffect'],
        [10, 'NULL'],
        [43690, 'ChangeDevice'],
        [12345, 'ChangeDevice'],
      ]) {
        out[`${language} ${code} ${cmd}`] = codeSentence(code, cmd, language);
      }
    }
    return out;
  });
  const unexpected = {
    en: sentences['en 12345 ChangeDevice'],
    zh: sentences['zh 12345 ChangeDevice'],
  };
  assert.match(unexpected.en, /12345/);
  for (const [key, text] of Object.entries(sentences)) {
    if (key.includes('12345')) continue;
    const language = key.slice(0, 2);
    assert.ok(text.length > 2, key);
    assert.notEqual(text, unexpected[language].replace('12345', key.split(' ')[1]), key);
    assert.equal(/[\u4e00-\u9fff]/.test(text), language === 'zh', `${key}: ${text}`);
  }
  // The same code means different things for different commands.
  assert.notEqual(sentences['en 2 ChangeDevice'], sentences['en 2 GetSupportedEffects']);
  assert.notEqual(sentences['en 10 ChangeEffect'], sentences['en 10 NULL']);
});
