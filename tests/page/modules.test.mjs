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
      // Caps Lock before an empty place; nothing is at either end.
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
      [53, 3, 1],
    ],
    leading: [
      [44, 2, 1],
      [62, 3, 1],
    ],
    empty: [],
  });
});

// The full-size model: main block, navigation cluster from place 14, number
// pad from 17. Enter and the right Shift take the run before them; the
// navigation cluster's empty places stay empty instead of widening Enter.
test('blocks keep their gaps and their own wide keys', async () => {
  const layout = await page.evaluate(async () => {
    const { rowLayout, gridColumns, shownColour } = await import('/mirror.js');
    const keyRows = [
      [8, -1, 44, 62, 80, 98, 116, 134, 152, 170, 188, 206, 224, 242, 260, 278, 296, -1, -1, -1, -1],
      [17, 35, 53, 71, 89, 107, 125, 143, 161, 179, 197, 215, -1, 251, -1, -1, -1, 323, 341, 359, -1],
      [20, 38, 56, 74, 92, 110, 128, 146, 164, 182, 200, -1, -1, 254, -1, 290, -1, 326, 344, 362, 380],
      [23, 41, 59, -1, -1, -1, 131, -1, -1, -1, 203, 221, 239, 257, 275, 293, 311, 329, -1, 365, -1],
    ];
    const { keys, blocks } = rowLayout(keyRows, [17, 14, 99]);
    const at = (offset) => {
      const k = keys.find((key) => key.offset === offset);
      return [k.start, k.span];
    };
    const grid = gridColumns(21, blocks);
    return {
      blocks,
      esc: at(8),
      enter: at(251),
      rightShift: at(254),
      up: at(290),
      space: at(131),
      numZero: at(329),
      numDot: at(365),
      pause: at(296),
      lines: [0, 13, 14, 16, 17, 20].map((p) => grid.lineOf[p]),
      size: grid.size,
      dim: shownColour(6, 3, 0),
      bright: shownColour(200, 100, 0),
    };
  });
  assert.deepEqual(layout, {
    blocks: [14, 17],
    esc: [0, 2],
    enter: [12, 2],
    rightShift: [11, 3],
    up: [15, 1],
    space: [3, 7],
    numZero: [17, 2],
    numDot: [19, 1],
    pause: [16, 1],
    lines: [1, 14, 16, 18, 20, 23],
    size: 22,
    dim: [72, 36, 0],
    bright: [200, 100, 0],
  });
});

test('the udev rule names the vendor ids the program may not open', async () => {
  const help = await page.evaluate(async () => {
    const { udevCommands, udevRules, vendorIds } = await import('/permission.js');
    const vids = vendorIds([
      { Vid: '1A2C', Reason: 'NoPermission' },
      { Vid: '3c4d', Reason: 'NoPermission' },
      { Vid: '1a2c', Reason: 'NoPermission' },
      { Vid: "1a2c'; rm -rf ~ #", Reason: 'NoPermission' },
      { Vid: '9999' },
    ]);
    return { vids, rules: udevRules(vids), commands: udevCommands(vids) };
  });
  assert.deepEqual(help.vids, ['1a2c', '3c4d']);
  assert.equal(
    help.rules,
    'KERNEL=="hidraw*", ATTRS{idVendor}=="1a2c", TAG+="uaccess"\n' +
      'KERNEL=="hidraw*", ATTRS{idVendor}=="3c4d", TAG+="uaccess"',
  );
  assert.equal(
    help.commands,
    "printf '%s\\n' 'KERNEL==\"hidraw*\", ATTRS{idVendor}==\"1a2c\", TAG+=\"uaccess\"' " +
      "'KERNEL==\"hidraw*\", ATTRS{idVendor}==\"3c4d\", TAG+=\"uaccess\"' " +
      '| sudo tee /etc/udev/rules.d/70-qzumusickyrexplug.rules\n' +
      'sudo udevadm control --reload-rules\n' +
      'sudo udevadm trigger --subsystem-match=hidraw',
  );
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
