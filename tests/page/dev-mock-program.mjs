#!/usr/bin/env node
// Development tool only: a stand-in for the lighting program that speaks its
// WebSocket protocol and serves the page, for working on the page without a
// build of the program. It is not used by the test suite.
//
// It reads the same seams as the program: KYREX_SIM_KEYBOARDS (code,vid,pid,
// kind entries separated by ";") and KYREX_AUDIO_SOURCE=file:<wav>, whose
// loudness (measured every 40 ms, from the moment an effect is chosen)
// decides whether the frames it uploads are lit or dark. Only the example
// model 0f00000000e7 has a layout. Usage:
//   node tests/page/dev-mock-program.mjs    then open http://127.0.0.1:5170/

import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { extname, join, normalize } from 'node:path';
import { fileURLToPath } from 'node:url';

const PORT = 5170;
const PAGE_DIR = fileURLToPath(new URL('../../page/', import.meta.url));
const ALLOWED_HOSTS = new Set(['127.0.0.1:5170', 'localhost:5170']);
const ALLOWED_ORIGIN = 'http://127.0.0.1:5170';

const LAYOUTS = {
  '0f00000000e7': {
    rows: 6,
    effects: [169, 170, 171, 172, 173, 180, 428],
    columns: [
      [23, 20, 17, 14, 11, 8],
      [41, -1, 35, 32, 29, -1],
      [59, 38, 53, 50, 47, 44],
      [-1, 56, 71, 68, 65, 62],
      [-1, 74, 89, 86, 83, 80],
      [-1, 92, 107, 104, 101, 98],
      [113, 110, 125, 122, 119, 116],
      [-1, 128, 143, 140, 137, 134],
      [-1, 146, 161, 158, 155, 152],
      [-1, 164, 179, 176, 173, 170],
      [167, 182, 197, 194, 191, -1],
      [185, 200, 215, 212, 209, 188],
      [239, 218, -1, 230, 227, 206],
      [257, 254, 251, 248, 245, 224],
      [275, 272, 269, 266, 263, 242],
    ],
  },
};

function simulatedKeyboards() {
  return (process.env.KYREX_SIM_KEYBOARDS || '')
    .split(';')
    .map((entry) => entry.split(',').map((s) => s.trim()))
    .filter((parts) => parts.length === 4)
    .map(([code, vid, pid, kind]) => ({ code, vid, pid, wireless: kind === 'wireless' }));
}

// Loudness of the audio file per 40 ms window (16-bit PCM only).
function loudness() {
  const source = process.env.KYREX_AUDIO_SOURCE || '';
  if (!source.startsWith('file:')) return [];
  const buf = readFileSync(source.slice(5));
  let pos = 12;
  let channels = 2;
  let rate = 44100;
  while (pos + 8 <= buf.length) {
    const id = buf.toString('ascii', pos, pos + 4);
    const size = buf.readUInt32LE(pos + 4);
    if (id === 'fmt ') {
      channels = buf.readUInt16LE(pos + 10);
      rate = buf.readUInt32LE(pos + 12);
    } else if (id === 'data') {
      const samples = Math.floor(size / 2);
      const perWindow = Math.floor(rate * 0.04) * channels;
      const levels = [];
      for (let s = 0; s < samples; s += perWindow) {
        let sum = 0;
        const end = Math.min(samples, s + perWindow);
        for (let i = s; i < end; i++) sum += Math.abs(buf.readInt16LE(pos + 8 + 2 * i));
        levels.push(sum / Math.max(1, end - s) / 32768);
      }
      return levels;
    }
    pos += 8 + size + (size & 1);
  }
  return [];
}

const levels = loudness();
const keyboards = simulatedKeyboards();
const session = { device: null, mode: 180, colour: [255, 0, 0], mix: true, startedAt: 0 };
let client = null;
let pending = { id: 0, name: '' };

// ---- WebSocket framing ----------------------------------------------------

function frame(opcode, payload) {
  const len = payload.length;
  const head = len < 126 ? Buffer.from([0x80 | opcode, len]) : Buffer.alloc(4);
  if (len >= 126) {
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(len, 2);
  }
  return Buffer.concat([head, payload]);
}

function sendText(socket, text) {
  if (socket && !socket.destroyed) socket.write(frame(1, Buffer.from(text)));
}

function acceptWebSocket(req, socket) {
  if (
    !ALLOWED_HOSTS.has(req.headers.host) ||
    (req.headers.origin && req.headers.origin !== ALLOWED_ORIGIN)
  ) {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  const accept = createHash('sha1')
    .update(req.headers['sec-websocket-key'] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
    .digest('base64');
  socket.write(
    'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
      `Sec-WebSocket-Accept: ${accept}\r\n\r\n`,
  );
  client = socket;
  let data = Buffer.alloc(0);
  socket.on('data', (chunk) => {
    data = Buffer.concat([data, chunk]);
    for (;;) {
      if (data.length < 2) return;
      const opcode = data[0] & 0x0f;
      let len = data[1] & 0x7f;
      let at = 2;
      if (len === 126) [len, at] = [data.readUInt16BE(2), 4];
      else if (len === 127) [len, at] = [Number(data.readBigUInt64BE(2)), 10];
      if (data.length < at + 4 + len) return;
      const mask = data.subarray(at, at + 4);
      const body = Buffer.from(data.subarray(at + 4, at + 4 + len));
      for (let i = 0; i < len; i++) body[i] ^= mask[i % 4];
      data = data.subarray(at + 4 + len);
      if (opcode === 8) {
        socket.end(frame(8, Buffer.alloc(0)));
        return;
      }
      if (opcode === 1) onText(socket, body.toString('utf8'));
    }
  });
  const gone = () => {
    if (client === socket) client = null;
    Object.assign(session, { device: null, mode: 180 });
  };
  socket.on('close', gone);
  socket.on('error', gone);
}

// ---- protocol -------------------------------------------------------------

function reply(code, message) {
  sendText(
    client,
    JSON.stringify({
      Cmd: pending.name || 'NULL',
      Code: code,
      ComdId: pending.id || 999,
      message: message || null,
    }),
  );
  pending = { id: 0, name: '' };
}

function dataReply(data) {
  sendText(
    client,
    JSON.stringify({
      Cmd: pending.name,
      CmdId: pending.id || 9999,
      Code: 0,
      Data: data,
      Message: null,
    }),
  );
  pending = { id: 0, name: '' };
}

function codeOf(uuid) {
  return typeof uuid === 'string' ? uuid.replaceAll('0x', '') : '';
}

const handlers = {
  ChangeDevice(data) {
    if (!data) return reply(1, '解析参数异常 Object[Data].isNull()');
    const code = codeOf(data.Uuid);
    if (code.length !== 12 || code === '000000000000') return reply(1, '解析参数异常未发现Uuid');
    if (!LAYOUTS[code]) return reply(2, '未配置该设备型号 if(!FILEEXITST(iniPath))');
    const wireless = data.ConnectType === 'Wireless';
    const vid = String(data.Vid || '').replace(/^0x/i, '');
    const pid = String(data.Pid || '').replace(/^0x/i, '');
    const d = session.device;
    if (d && d.code === code && d.vid === vid && d.pid === pid && d.wireless === wireless) {
      return reply(43690, '已经找到设备');
    }
    const found = keyboards.find(
      (k) => k.code === code && k.vid === vid && k.pid === pid && k.wireless === wireless,
    );
    if (!found) {
      reply(9, '');
      pending = { id: 0, name: '' };
      return reply(
        9,
        '未发现设备 bool msucceed =  GETUSBINSTANCE->initializationHids(FindCode,FIndVid,FIndPid,IsCable);',
      );
    }
    session.device = found;
    return reply(0);
  },
  ChangeEffect(data) {
    if (!session.device) return reply(9, 'WebSocketServer_Parse row:104 未发现设备');
    const mode = Number.isInteger(data?.Mode) ? data.Mode : 0;
    if (!LAYOUTS[session.device.code].effects.includes(mode))
      return reply(10, 'WebSocketServer_Parse row:124 不支持的灯效模式');
    if (mode !== session.mode) {
      session.mode = mode;
      session.startedAt = Date.now();
    }
    const colour = data?.Colour;
    if (colour === 'Mix') session.mix = true;
    else if (typeof colour === 'string' && colour.includes('#')) {
      session.mix = false;
      const hex = colour.slice(colour.indexOf('#') + 1);
      session.colour = [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16) || 0);
    }
    return reply(0);
  },
  ChangeParam(data) {
    if (!session.device) return reply(9, 'WebSocketServer_Parse row:142 未发现设备');
    if (!data) return reply(6, 'WebSocketServer_Parse row:152 输入josn 参数[data]异常');
    return reply(0);
  },
  GetSupportedEffects() {
    if (!session.device) return reply(2, '未初始化 hid 对象 无法获取 律动效果模式');
    return dataReply({ Back: LAYOUTS[session.device.code].effects, BackCurrent: session.mode });
  },
  Prams() {
    sendText(
      client,
      JSON.stringify({
        Cmd: 'Prams',
        CmdId: pending.id,
        data: { Code: 0, Mode: 180, message: null },
      }),
    );
    pending.id = 0;
  },
  ListDevices() {
    const Devices = keyboards.map((k) => ({
      ConnectType: k.wireless ? 'Wireless' : 'Cable',
      Current: session.device === k,
      Name: k.wireless ? 'Simulated receiver' : 'Simulated keyboard',
      Pid: k.pid,
      Uuid: session.device === k ? `0x${k.code}` : null,
      Vid: k.vid,
    }));
    return dataReply({ Devices, Models: Object.keys(LAYOUTS).map((c) => `0x${c}`) });
  },
  GetLayout(data) {
    const code = codeOf(data?.Uuid);
    if (code.length !== 12 || code === '000000000000') return reply(1, '解析参数异常 Uuid');
    const layout = LAYOUTS[code];
    if (!layout) return reply(2, '未配置该设备型号');
    return dataReply({
      Columns: layout.columns,
      Effects: layout.effects,
      Rows: layout.rows,
      Uuid: `0x${code}`,
    });
  },
};

function onText(socket, text) {
  if (['quit', 'close', 'exit'].some((w) => text.includes(w))) process.exit(0);
  if (text.includes('ping')) return sendText(socket, "{'Cmd':'pong'}");
  setTimeout(() => dispatch(text), 20);
}

function dispatch(text) {
  let command = {};
  try {
    command = JSON.parse(text);
  } catch {}
  if (
    !command ||
    typeof command !== 'object' ||
    Array.isArray(command) ||
    !Object.keys(command).length
  ) {
    return reply(10, 'WebSocketServer_Parse 212 json 消息解析异常');
  }
  const name = typeof command.Cmd === 'string' ? command.Cmd : '';
  if (!name) return reply(10, 'WebSocketServer_Parse 218 Comd 消息解析异常');
  pending = { id: Number.isInteger(command.CmdId) ? command.CmdId : 0, name };
  const data = command.Data && typeof command.Data === 'object' ? command.Data : null;
  handlers[name]?.(data);
}

// ---- frames -----------------------------------------------------------------

let tick = 0;
setInterval(() => {
  if (!client || !session.device || session.mode === 180) return;
  tick += 1;
  const window = Math.floor((Date.now() - session.startedAt) / 40);
  const level = levels[window] || 0;
  const out = Buffer.alloc(520);
  if (level > 0.01) {
    const layout = LAYOUTS[session.device.code];
    layout.columns.forEach((column, c) => {
      const height = 1 + ((tick + c) % column.length);
      const colour = session.mix
        ? [(c * 40) % 256, 255 - ((c * 17) % 256), (tick * 7) % 256]
        : session.colour;
      column.slice(0, height).forEach((o) => o >= 8 && colour.forEach((v, i) => (out[o + i] = v)));
    });
  }
  client.write(frame(2, out));
}, 40);

// ---- HTTP -------------------------------------------------------------------

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };

const server = createServer((req, res) => {
  if (!ALLOWED_HOSTS.has(req.headers.host)) {
    res.writeHead(403).end();
    return;
  }
  const path = normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname));
  const file = join(PAGE_DIR, path === '/' ? 'index.html' : path);
  try {
    if (!file.startsWith(PAGE_DIR)) throw new Error('outside');
    const body = readFileSync(file);
    res
      .writeHead(200, { 'Content-Type': TYPES[extname(file)] || 'application/octet-stream' })
      .end(body);
  } catch {
    res.writeHead(404).end();
  }
});
server.on('upgrade', acceptWebSocket);
server.listen(PORT, '127.0.0.1');
process.on('SIGTERM', () => process.exit(0));
