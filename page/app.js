// The configuration page: connection, keyboard and model choice, effect and
// its settings, and the live view of the keyboard.

import { Connection, socketUrl } from './protocol.js';
import { Mirror } from './mirror.js';
import { loadLast, saveLast } from './store.js';
import { codeSentence, effectName, paletteNames, t, translateDocument } from './i18n.js';

const NO_EFFECT = 180;
const SPECTRUM = 428;
const OK_CODES = new Set([0, 43690]);
// Commands added after the first version of the program: silence from an
// older program means it does not know them.
const NEWER_COMMANDS = new Set(['ListDevices', 'GetLayout']);
// A keyboard switch may wait up to 5 s for a frame in progress, and a stop of
// the audio capture before it up to 10 s more.
const SWITCH_TIMEOUT_MS = 20000;

const $ = (id) => document.getElementById(id);

const conn = new Connection(socketUrl(window.location));
const mirror = new Mirror($('mirror'));
const state = {
  devices: [],
  models: [],
  active: null, // { device, model } accepted by the program on this connection or the last
  effects: [],
  mode: NO_EFFECT,
  last: loadLast(),
};

function setStatus(id, text, code = '') {
  const el = $(id);
  el.textContent = text;
  el.dataset.code = code;
}

function explainFailure(error) {
  switch (error.reason) {
    case 'timeout':
      return NEWER_COMMANDS.has(error.cmd) ? t('unsupportedCommand') : t('noAnswer');
    case 'closed':
    case 'offline':
      return t('disconnected');
    default:
      return t('notSent');
  }
}

// Sends a command; a failure is explained in the given status line. Returns
// the reply when it reports success, else null.
async function send(statusId, cmd, data, timeoutMs) {
  try {
    const { code, reply } = await conn.request(cmd, data, timeoutMs);
    if (!OK_CODES.has(code)) {
      setStatus(statusId, codeSentence(code, cmd), String(code));
      return null;
    }
    return reply;
  } catch (error) {
    setStatus(statusId, explainFailure(error), error.reason);
    return null;
  }
}

// ---- connection ---------------------------------------------------------

let countdownTimer = null;

function showConnection({ state: s, retryAt }) {
  const el = $('connection');
  el.dataset.state = s;
  document.body.dataset.connection = s;
  clearInterval(countdownTimer);
  if (s === 'open') {
    el.textContent = t('connConnected');
  } else if (s === 'waiting') {
    const tick = () => {
      const seconds = Math.max(0, Math.ceil((retryAt - Date.now()) / 1000));
      el.textContent = t('connRetry', { s: seconds });
    };
    tick();
    countdownTimer = setInterval(tick, 1000);
  } else {
    el.textContent = t('connConnecting');
  }
  const online = s === 'open';
  $('refresh').disabled = !online;
  $('use-keyboard').disabled = !online || !state.devices.length || !state.models.length;
  $('restore').disabled = !online;
}

conn.addEventListener('state', async (event) => {
  showConnection(event.detail);
  if (event.detail.state === 'open') {
    await refreshDevices();
    // The program forgets the keyboard and effect when a page disconnects:
    // after a reconnection send the choice made on this page again.
    if (state.active) await reapply();
  } else if (event.detail.state === 'waiting' && state.active) {
    setStatus('keyboard-status', t('disconnected'), 'closed');
  }
});

conn.addEventListener('frame', (event) => mirror.apply(event.detail));

// ---- keyboards and models -----------------------------------------------

function deviceLabel(device) {
  if (device.Reason === 'NoPermission') {
    return `${device.Name || t('unnamed')} — ${device.Vid}:${device.Pid} — ${t('noPermission')}`;
  }
  const kind = device.ConnectType === 'Wireless' ? t('wireless') : t('cable');
  const name = device.Name || t('unnamed');
  return `${name} — ${device.Vid}:${device.Pid} — ${kind}`;
}

function codeOf(uuid) {
  return typeof uuid === 'string' ? uuid.replace(/^0x/, '').toLowerCase() : '';
}

function sameDevice(device, memo) {
  return (
    !!memo && device.Vid === memo.vid && device.Pid === memo.pid && device.ConnectType === memo.kind
  );
}

function fillDevices() {
  const select = $('device');
  select.replaceChildren();
  state.devices.forEach((device, index) => {
    const option = new Option(deviceLabel(device), String(index));
    option.disabled = device.Reason === 'NoPermission';
    select.append(option);
  });
  const remembered = state.devices.findIndex((d) => sameDevice(d, state.last));
  const current = state.devices.findIndex((d) => d.Current);
  const chosen = current >= 0 ? current : remembered;
  if (chosen >= 0) select.value = String(chosen);
  fillModels();
}

function selectedDevice() {
  return state.devices[Number($('device').value)] || null;
}

function fillModels() {
  const select = $('model');
  const device = selectedDevice();
  const known = device ? codeOf(device.Uuid) : '';
  select.replaceChildren();
  for (const model of state.models) {
    const label = model === known ? `${model} ${t('modelKnown')}` : model;
    select.append(new Option(label, model));
  }
  let chosen = '';
  if (known && state.models.includes(known)) chosen = known;
  else if (device && sameDevice(device, state.last) && state.models.includes(state.last.model)) {
    chosen = state.last.model;
  }
  if (chosen) select.value = chosen;
}

async function refreshDevices() {
  const reply = await send('keyboard-status', 'ListDevices', {});
  if (!reply) return;
  const data = reply.Data || {};
  state.devices = Array.isArray(data.Devices) ? data.Devices.filter(isDevice).map(normalise) : [];
  state.models = Array.isArray(data.Models)
    ? data.Models.map(codeOf).filter((code) => /^[0-9a-f]{12}$/.test(code))
    : [];
  fillDevices();
  if (!state.devices.length) setStatus('keyboard-status', t('noKeyboards'));
  else if (!state.models.length) setStatus('keyboard-status', t('noModels'));
  else if (!state.active) setStatus('keyboard-status', '');
  $('use-keyboard').disabled = !state.devices.length || !state.models.length;
  offerLast();
}

function isDevice(d) {
  return d && typeof d.Vid === 'string' && typeof d.Pid === 'string';
}

function normalise(d) {
  return { ...d, Vid: d.Vid.toLowerCase(), Pid: d.Pid.toLowerCase() };
}

function offerLast() {
  const last = state.last;
  const present = state.devices.find((d) => sameDevice(d, last));
  const box = $('last-used');
  if (!present || !last.model || !state.models.includes(last.model) || state.active) {
    box.hidden = true;
    return;
  }
  $('last-used-text').textContent = t('lastUsed', {
    model: last.model,
    keyboard: deviceLabel(present),
    effect: effectName(last.mode ?? NO_EFFECT),
  });
  box.hidden = false;
}

async function useKeyboard(device, model) {
  setStatus('keyboard-status', t('working'));
  const reply = await send(
    'keyboard-status',
    'ChangeDevice',
    {
      Uuid: `0x${model}`,
      ConnectType: device.ConnectType === 'Wireless' ? 'Wireless' : 'Cable',
      Vid: device.Vid,
      Pid: device.Pid,
    },
    SWITCH_TIMEOUT_MS,
  );
  if (!reply) return false;
  state.active = { device, model };
  state.last = { ...state.last, vid: device.Vid, pid: device.Pid, kind: device.ConnectType, model };
  saveLast(state.last);
  $('last-used').hidden = true;
  const section = $('keyboard-section');
  section.dataset.active = model;
  section.dataset.applied = Number(section.dataset.applied || 0) + 1;
  setStatus(
    'keyboard-status',
    t('keyboardInUse', { name: deviceLabel(device) }),
    String(reply.Code),
  );
  await Promise.all([loadLayout(model), loadEffects()]);
  return true;
}

async function loadLayout(model) {
  const reply = await send('keyboard-status', 'GetLayout', { Uuid: `0x${model}` });
  const data = reply && reply.Data;
  if (!data || !Array.isArray(data.Columns)) {
    mirror.show(null);
    $('mirror-empty').hidden = false;
    return;
  }
  const columns = data.Columns.map((column) =>
    Array.isArray(column) ? column.map((n) => (Number.isInteger(n) ? n : -1)) : [],
  );
  mirror.show({ columns, rows: Number.isInteger(data.Rows) ? data.Rows : 0 });
  $('mirror-empty').hidden = true;
}

// ---- effects ------------------------------------------------------------

async function loadEffects() {
  const reply = await send('effect-status', 'GetSupportedEffects', {});
  const data = (reply && reply.Data) || {};
  state.effects = Array.isArray(data.Back) ? data.Back.filter(Number.isInteger) : [];
  state.mode = Number.isInteger(data.BackCurrent) ? data.BackCurrent : NO_EFFECT;
  renderEffects();
}

function renderEffects() {
  const box = $('effects');
  box.replaceChildren();
  $('effect-hint').hidden = state.effects.length > 0;
  // "Off" goes last, after the effects themselves.
  const ordered = [...state.effects.filter((m) => m !== NO_EFFECT)];
  if (state.effects.includes(NO_EFFECT)) ordered.push(NO_EFFECT);
  for (const mode of ordered) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'effect';
    button.dataset.mode = mode;
    button.setAttribute('role', 'radio');
    button.textContent = effectName(mode);
    button.addEventListener('click', () => chooseEffect(mode));
    box.append(button);
  }
  showEffectControls();
}

function showEffectControls() {
  $('effect-section').dataset.mode = state.mode;
  for (const button of $('effects').children) {
    button.setAttribute('aria-checked', String(Number(button.dataset.mode) === state.mode));
  }
  const running = state.mode !== NO_EFFECT && state.effects.length > 0;
  $('colour-controls').hidden = !running || state.mode === SPECTRUM;
  $('spectrum-controls').hidden = !running || state.mode !== SPECTRUM;
  $('colour').disabled = $('mix').checked;
}

function colourValue() {
  return $('mix').checked ? 'Mix' : $('colour').value.toLowerCase();
}

async function chooseEffect(mode) {
  setStatus('effect-status', t('working'));
  const reply = await send('effect-status', 'ChangeEffect', { Mode: mode, Colour: colourValue() });
  if (!reply) return false;
  state.mode = mode;
  state.last = { ...state.last, mode };
  saveLast({ mode });
  showEffectControls();
  showEffectInUse();
  if (mode === SPECTRUM) await sendSpectrumParams();
  return true;
}

async function sendColour() {
  saveLast({ colour: $('colour').value, mix: $('mix').checked });
  showEffectControls();
  if (state.mode === NO_EFFECT || state.mode === SPECTRUM || !state.active) return;
  const reply = await send('effect-status', 'ChangeEffect', {
    Mode: state.mode,
    Colour: colourValue(),
  });
  if (reply) showEffectInUse();
}

function showEffectInUse() {
  setStatus('effect-status', t('effectInUse', { name: effectName(state.mode) }), '0');
}

async function sendSpectrumParams() {
  const Db = Number($('db').value);
  const ColorTyp = Number($('palette').value);
  saveLast({ db: Db, colorTyp: ColorTyp });
  if (state.mode !== SPECTRUM) return;
  const reply = await send('effect-status', 'ChangeParam', { Mode: SPECTRUM, Db, ColorTyp });
  if (reply) showEffectInUse();
}

async function reapply() {
  const { device, model } = state.active;
  const present = state.devices.find((d) =>
    sameDevice(d, {
      vid: device.Vid,
      pid: device.Pid,
      kind: device.ConnectType,
    }),
  );
  if (!present) return;
  const mode = state.mode;
  if (!(await useKeyboard(present, model))) return;
  if (mode !== NO_EFFECT && state.effects.includes(mode)) await chooseEffect(mode);
}

async function restoreLast() {
  const last = state.last;
  const index = state.devices.findIndex((d) => sameDevice(d, last));
  if (index < 0) return;
  $('device').value = String(index);
  fillModels();
  $('model').value = last.model;
  if (!(await useKeyboard(state.devices[index], last.model))) return;
  if (Number.isInteger(last.mode) && state.effects.includes(last.mode)) {
    await chooseEffect(last.mode);
  }
}

// ---- wiring -------------------------------------------------------------

function debounce(fn, ms) {
  let timer = null;
  return () => {
    clearTimeout(timer);
    timer = setTimeout(fn, ms);
  };
}

function restoreSettings() {
  const last = state.last;
  if (typeof last.colour === 'string' && /^#[0-9a-f]{6}$/i.test(last.colour)) {
    $('colour').value = last.colour;
  }
  if (typeof last.mix === 'boolean') $('mix').checked = last.mix;
  if (Number.isInteger(last.db)) $('db').value = String(last.db);
  $('db-value').textContent = $('db').value;
  const palette = $('palette');
  paletteNames().forEach((name, index) => palette.append(new Option(`${index} · ${name}`, index)));
  palette.value = Number.isInteger(last.colorTyp) ? String(last.colorTyp) : '4';
}

function wire() {
  $('device').addEventListener('change', fillModels);
  $('use-keyboard').addEventListener('click', () => {
    const device = selectedDevice();
    if (device && $('model').value) useKeyboard(device, $('model').value);
  });
  $('refresh').addEventListener('click', refreshDevices);
  $('restore').addEventListener('click', restoreLast);
  $('colour').addEventListener('input', debounce(sendColour, 150));
  $('mix').addEventListener('change', sendColour);
  const sendParams = debounce(sendSpectrumParams, 150);
  $('db').addEventListener('input', () => {
    $('db-value').textContent = $('db').value;
    sendParams();
  });
  $('palette').addEventListener('change', sendSpectrumParams);
}

translateDocument(document);
restoreSettings();
wire();
showEffectControls();
conn.start();
