// The WebSocket link to the lighting program: reconnects by itself, sends
// JSON commands and matches each reply to its request by CmdId.
//
// What the program's side does that shapes this file:
// - replies go only to the page that connected last, and a command whose
//   name the program does not know gets no reply at all, so every request
//   ends in a time-out when nothing comes back;
// - the standard reply carries the id as "ComdId", the others as "CmdId";
//   999 and 9999 stand for "no id", so the page never uses them;
// - a failed first keyboard open answers twice, the second time as "NULL"
//   with id 999: replies that match no request are dropped;
// - any text that contains "quit", "close" or "exit" ends the program, and
//   one that contains "ping" is answered as a ping, so such texts are never
//   sent.

const CONTROL_WORDS = ['quit', 'close', 'exit', 'ping'];
const RESERVED_IDS = new Set([999, 9999]);
const MAX_ID = 0x7fffffff;

export const DEFAULT_PROGRAM_URL = 'ws://127.0.0.1:5170/';

// Served by the program itself the page talks back to where it came from;
// opened from a file it uses the program's fixed address.
export function socketUrl(loc) {
  if (loc && loc.protocol === 'http:' && loc.host) return `ws://${loc.host}/`;
  return DEFAULT_PROGRAM_URL;
}

export function replyId(reply) {
  if (Number.isInteger(reply.ComdId)) return reply.ComdId;
  if (Number.isInteger(reply.CmdId)) return reply.CmdId;
  return null;
}

// The code of any of the three reply shapes; the state reply keeps it inside
// its lower-case "data".
export function replyCode(reply) {
  if (Number.isInteger(reply.Code)) return reply.Code;
  if (reply.data && Number.isInteger(reply.data.Code)) return reply.data.Code;
  return null;
}

export class RequestError extends Error {
  constructor(reason, cmd) {
    super(`${cmd}: ${reason}`);
    this.reason = reason; // 'timeout', 'closed', 'unsafe', 'offline'
    this.cmd = cmd;
  }
}

export class Connection extends EventTarget {
  constructor(url, options = {}) {
    super();
    this.url = url;
    this.WebSocketImpl = options.WebSocketImpl || globalThis.WebSocket;
    this.minDelayMs = options.minDelayMs ?? 500;
    this.maxDelayMs = options.maxDelayMs ?? 5000;
    this.state = 'idle';
    this.socket = null;
    this.nextId = 1;
    this.pending = new Map();
    this.delayMs = this.minDelayMs;
    this.retryAt = 0;
    this.retryTimer = null;
  }

  start() {
    if (this.state === 'idle') this.open();
  }

  open() {
    this.setState('connecting');
    let socket;
    try {
      socket = new this.WebSocketImpl(this.url);
    } catch {
      this.scheduleRetry();
      return;
    }
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.delayMs = this.minDelayMs;
      this.setState('open');
    };
    socket.onmessage = (event) => this.receive(event.data);
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.failPending('closed');
      this.scheduleRetry();
    };
    socket.onerror = () => {};
  }

  // Drops the link and opens a new one at once: the program answers only the
  // page that connected last, so this takes its answers back from another tab.
  reconnect() {
    const old = this.socket;
    this.socket = null;
    this.failPending('closed');
    clearTimeout(this.retryTimer);
    if (old) {
      old.onclose = null;
      old.close();
    }
    this.delayMs = this.minDelayMs;
    this.open();
  }

  scheduleRetry() {
    const delay = this.delayMs;
    this.delayMs = Math.min(this.delayMs * 2, this.maxDelayMs);
    this.retryAt = Date.now() + delay;
    this.setState('waiting');
    clearTimeout(this.retryTimer);
    this.retryTimer = setTimeout(() => this.open(), delay);
  }

  setState(state) {
    this.state = state;
    this.dispatchEvent(new CustomEvent('state', { detail: { state, retryAt: this.retryAt } }));
  }

  takeId() {
    let id = this.nextId;
    while (RESERVED_IDS.has(id) || this.pending.has(id)) id = id >= MAX_ID ? 1 : id + 1;
    this.nextId = id >= MAX_ID ? 1 : id + 1;
    return id;
  }

  // Resolves with { code, reply } for the reply that carries this request's
  // id and name; rejects with a RequestError when none comes.
  request(cmd, data = {}, timeoutMs = 12000) {
    if (this.state !== 'open' || !this.socket) {
      return Promise.reject(new RequestError('offline', cmd));
    }
    const id = this.takeId();
    const text = JSON.stringify({ Cmd: cmd, CmdId: id, Data: data });
    if (CONTROL_WORDS.some((word) => text.includes(word))) {
      return Promise.reject(new RequestError('unsafe', cmd));
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new RequestError('timeout', cmd));
      }, timeoutMs);
      this.pending.set(id, { cmd, resolve, reject, timer });
      this.socket.send(text);
    });
  }

  receive(data) {
    if (data instanceof ArrayBuffer) {
      this.dispatchEvent(new CustomEvent('frame', { detail: new Uint8Array(data) }));
      return;
    }
    let reply;
    try {
      reply = JSON.parse(data);
    } catch {
      return; // the pong answer is not JSON
    }
    if (!reply || typeof reply !== 'object') return;
    const id = replyId(reply);
    const entry = this.pending.get(id);
    if (!entry && reply.Cmd === 'State' && reply.Data && typeof reply.Data === 'object') {
      // The program's own news: what runs now, whoever changed it.
      this.dispatchEvent(new CustomEvent('program-state', { detail: reply.Data }));
      return;
    }
    if (!entry && reply.Cmd === 'TakenOver') {
      // Another page connected after this one: the program answers it only.
      this.dispatchEvent(new CustomEvent('taken-over'));
      return;
    }
    if (!entry || entry.cmd !== reply.Cmd) return;
    this.pending.delete(id);
    clearTimeout(entry.timer);
    entry.resolve({ code: replyCode(reply), reply });
  }

  failPending(reason) {
    for (const [id, entry] of this.pending) {
      clearTimeout(entry.timer);
      entry.reject(new RequestError(reason, entry.cmd));
      this.pending.delete(id);
    }
  }
}
