// Drives the real program as an SDK client streaming Direct colours and
// prints how fresh the keyboard's frames are and what the program's CPU costs
// against a music effect alone. Run through scripts/measure-openrgb.sh, which
// says where the music comes from (KYREX_MEASURE_SOURCE: file, or a sound
// server whose PULSE_SERVER it exports).

import { readdirSync, mkdtempSync, mkdirSync, readFileSync, rmSync, writeFileSync, openSync, readSync, fstatSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(ROOT, 'tests/page/package.json'));
const { Client } = require('openrgb-sdk');
const { startProgram, stopProgram, writeMusic } = await import(join(ROOT, 'tests/page/program.mjs'));

const seconds = Number(process.argv[2] || 30);
const rate = Number(process.argv[3] || 60);
const CODE = '0f00000000e7';
const TICKS = 100; // clock ticks per second of /proc/<pid>/stat
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const work = mkdtempSync(join(tmpdir(), 'kyrex-measure-openrgb-'));
const reportLog = join(work, 'reports.txt');
const fromFile = (process.env.KYREX_MEASURE_SOURCE || 'file') === 'file';
const wav = join(work, 'music.wav');
if (fromFile) writeMusic(wav, 3 * seconds + 30, 5);
const dir = join(work, 'data', 'QZuMusicKyrexPlug');
mkdirSync(dir, { recursive: true });
const load = JSON.stringify({
  Cmd: 'ChangeDevice',
  CmdId: 6,
  Data: { ConnectType: 'Cable', Pid: '9001', Uuid: `0x${CODE}`, Vid: '1a2c' },
});
writeFileSync(join(dir, 'data.ini'),
  `[default]\nLoad="${load.replaceAll('"', '\\"')}"\n\n[AudioParam]\nDefaultAudio=172\n\n[OpenRGB]\nEnabled=true\n`);

const program = await startProgram({
  work,
  logPath: join(work, 'program.log'),
  env: {
    KYREX_SIM_KEYBOARDS: `${CODE},1a2c,9001,cable`,
    KYREX_SIM_REPORT_LOG: reportLog,
    ...(fromFile ? { KYREX_AUDIO_SOURCE: `file:${wav}` } : {}),
  },
});

// CPU ticks per thread, by thread name and id.
function threadTicks() {
  const out = {};
  for (const tid of readdirSync(`/proc/${program.pid}/task`)) {
    try {
      const stat = readFileSync(`/proc/${program.pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const f = stat.split(') ')[1].split(' ');
      out[`${name}/${tid}`] = Number(f[11]) + Number(f[12]);
    } catch {}
  }
  return out;
}
function threadShares(before, after, wallMs) {
  return Object.entries(after)
    .map(([k, v]) => [k, (100 * (v - (before[k] ?? 0))) / TICKS / (wallMs / 1000)])
    .filter(([, v]) => v > 0)
    .map(([k, v]) => `${k} ${v.toFixed(2)} %`)
    .join(', ');
}

function cpuTicks() {
  const fields = readFileSync(`/proc/${program.pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Frames as they reach the keyboard, stamped when their line appears in the
// simulated keyboard's report log (read every millisecond).
const frames = [];
let fd = null;
let offset = 0;
let tail = '';
function pollReports() {
  if (fd === null) {
    try {
      fd = openSync(reportLog, 'r');
    } catch {
      return;
    }
  }
  const size = fstatSync(fd).size;
  if (size <= offset) return;
  const buf = Buffer.alloc(size - offset);
  readSync(fd, buf, 0, buf.length, offset);
  offset = size;
  const now = performance.now();
  const lines = (tail + buf.toString('utf8')).split('\n');
  tail = lines.pop();
  for (const line of lines) {
    const [code, kind, hex] = line.split(' ');
    if (code !== CODE || kind !== 'feature' || !hex || hex.length < 1000) continue;
    const b = Buffer.from(hex.slice(16, 22), 'hex'); // key slot 0: the sequence number
    frames.push({ at: now, seq: b[0] | (b[1] << 8) | (b[2] << 16) });
  }
}
const poller = setInterval(pollReports, 1);

let musicThreads = '';
async function measure(ms) {
  const t0 = cpuTicks();
  const th0 = threadTicks();
  const w0 = performance.now();
  await sleep(ms);
  musicThreads = threadShares(th0, threadTicks(), performance.now() - w0);
  return (100 * (cpuTicks() - t0)) / TICKS / ((performance.now() - w0) / 1000);
}

await sleep(3000); // the music settles
frames.length = 0;
const musicCpu = await measure(seconds * 1000);
const musicFrames = frames.length;
const musicPeriod = (seconds * 1000) / Math.max(1, musicFrames);

const client = new Client('measure', 6742, '127.0.0.1');
await client.connect(2000);
const leds = (await client.getControllerData(0)).leds.length;
client.setCustomMode(0);
await sleep(500);
frames.length = 0;
const sentAt = new Map();
let seq = 1;
const period = 1000 / rate;
const streamStart = performance.now();
const cpuStart = cpuTicks();
const threadsStart = threadTicks();
const sender = setInterval(() => {
  const colours = Array.from({ length: leds }, (_, i) =>
    i === 0 ? { red: seq & 0xff, green: (seq >> 8) & 0xff, blue: 0 } : { red: (seq * 7 + i) & 0xff, green: 64, blue: 128 });
  sentAt.set(seq, performance.now());
  client.updateLeds(0, colours);
  seq += 1;
}, period);
await sleep(seconds * 1000);
clearInterval(sender);
const streamThreads = threadShares(threadsStart, threadTicks(), performance.now() - streamStart);
const streamCpu = (100 * (cpuTicks() - cpuStart)) / TICKS / ((performance.now() - streamStart) / 1000);
await sleep(300);
clearInterval(poller);
client.disconnect();

const ages = frames.filter((f) => sentAt.has(f.seq)).map((f) => f.at - sentAt.get(f.seq));
ages.sort((a, b) => a - b);
const gaps = frames.slice(1).map((f, i) => f.at - frames[i].at).sort((a, b) => a - b);
const keyboardPeriod = gaps.length ? gaps[Math.floor(gaps.length / 2)] : 0;
const pct = (p) => (ages.length ? ages[Math.min(ages.length - 1, Math.floor(p * ages.length))] : NaN);
console.log(`music from:           ${fromFile ? 'the file source' : `a ${process.env.KYREX_MEASURE_SOURCE} server`}`);
console.log(`music effect alone:   ${musicCpu.toFixed(2)} % CPU, ${musicFrames} frames in ${seconds} s (one per ${musicPeriod.toFixed(1)} ms)`);
console.log(`Direct at ${rate}/s:      ${streamCpu.toFixed(2)} % CPU, ${seq - 1} updates sent, ${frames.length} frames on the keys (median gap ${keyboardPeriod.toFixed(1)} ms)`);
console.log(`  threads, music:     ${musicThreads}`);
console.log(`  threads, Direct:    ${streamThreads}`);
console.log(`CPU ratio:            ${(streamCpu / musicCpu).toFixed(2)} (goal at most 1.5)`);
console.log(`frame age:            median ${pct(0.5).toFixed(1)} ms, 99 % ${pct(0.99).toFixed(1)} ms, max ${ages.at(-1)?.toFixed(1)} ms`);
console.log(`two frame periods:    ${(2 * Math.max(keyboardPeriod, period)).toFixed(1)} ms; frames older: ${ages.filter((a) => a > 2 * Math.max(keyboardPeriod, period)).length} of ${ages.length}`);
await stopProgram(program);
rmSync(work, { recursive: true, force: true });
