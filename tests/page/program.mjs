// The real program for the page tests: started on port 5170 with private data
// and runtime folders, simulated keyboards and an audio file as its loopback
// stream; plus the music file and a raw HTTP exchange with it.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createWriteStream, mkdirSync, chmodSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';

// A few seconds of chords over a bass drum, then silence: loud and changing
// enough for every effect to move, like music.
export function writeMusic(path, musicSeconds, silenceSeconds) {
  const rate = 44100;
  const frames = rate * (musicSeconds + silenceSeconds);
  const data = Buffer.alloc(frames * 4);
  const chords = [
    [220, 277.2, 329.6],
    [196, 246.9, 293.7],
    [174.6, 220, 261.6],
    [164.8, 207.7, 246.9],
  ];
  for (let i = 0; i < rate * musicSeconds; i++) {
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
  writeFileSync(path, Buffer.concat([wavHeader(rate, data.length), data]));
}

// Pink noise (equal energy per octave, like much music) at an RMS level in
// dB below full scale, stereo 16-bit at 48 kHz, from a fixed seed.
export function writePinkNoise(path, seconds, dbfs) {
  const rate = 48000;
  const frames = rate * seconds;
  const values = new Float64Array(frames);
  let seed = 12345;
  const white = () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 1073741824 - 1;
  };
  // Paul Kellet's filter: white noise through a few one-pole stages.
  let b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
  let sum = 0;
  for (let i = 0; i < frames; i++) {
    const w = white();
    b0 = 0.99886 * b0 + w * 0.0555179;
    b1 = 0.99332 * b1 + w * 0.0750759;
    b2 = 0.969 * b2 + w * 0.153852;
    b3 = 0.8665 * b3 + w * 0.3104856;
    b4 = 0.55 * b4 + w * 0.5329522;
    b5 = -0.7616 * b5 - w * 0.016898;
    values[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
    b6 = w * 0.115926;
    sum += values[i] * values[i];
  }
  const gain = 10 ** (dbfs / 20) / Math.sqrt(sum / frames);
  const data = Buffer.alloc(frames * 4);
  for (let i = 0; i < frames; i++) {
    const v = Math.max(-32767, Math.min(32767, Math.round(values[i] * gain * 32767)));
    data.writeInt16LE(v, i * 4);
    data.writeInt16LE(v, i * 4 + 2);
  }
  writeFileSync(path, Buffer.concat([wavHeader(rate, data.length), data]));
}

function wavHeader(rate, bytes) {
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'ascii');
  header.writeUInt32LE(36 + bytes, 4);
  header.write('WAVEfmt ', 8, 'ascii');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20); // PCM
  header.writeUInt16LE(2, 22); // stereo
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 4, 28);
  header.writeUInt16LE(4, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'ascii');
  header.writeUInt32LE(bytes, 40);
  return header;
}

// One HTTP exchange with chosen headers: { status, body, upgraded } or
// { error } when the server closed the connection without an answer.
export function exchange(headers) {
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

// Starts the program with `env` added (XDG folders under `work`) and its
// arguments `args`, and waits until it serves the page; its output goes to
// `logPath`.
export async function startProgram({ work, env, logPath, args = [] }) {
  const binary = process.env.KYREX_BINARY;
  assert.ok(binary, 'KYREX_BINARY must name the program to test');
  const runtime = join(work, 'runtime');
  mkdirSync(runtime, { recursive: true });
  chmodSync(runtime, 0o700);
  const log = createWriteStream(logPath, { flags: 'a' });
  const child = spawn(binary, args, {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(work, 'data'),
      XDG_RUNTIME_DIR: runtime,
      TMPDIR: work,
      QT_QPA_PLATFORM: 'offscreen',
      ...env,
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
  throw new Error(`the program did not serve the page (see ${logPath})`);
}

export async function stopProgram(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
  await child.exited;
  clearTimeout(timer);
}
