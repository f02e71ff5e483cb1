// The configuration page: connection, keyboard and model choice, effect and
// its settings, brightness, and the live view of the keyboard with the sound
// level.

import { Connection, socketUrl } from './protocol.js';
import { Mirror } from './mirror.js';
import { controlsOf, missingReason } from './effects.js';
import { udevCommands, udevRules, vendorIds } from './permission.js';
import { radioGroup, updateTabStop } from './radiogroup.js';
import { loadLast, saveLast } from './store.js';
import {
  codeSentence,
  effectDescription,
  effectName,
  modelLabel,
  modelName,
  paletteNames,
  t,
  translateDocument,
} from './i18n.js';

const NO_EFFECT = 180;
const SPECTRUM = 428;
const OK_CODES = new Set([0, 43690]);
// Commands whose settings the program keeps; a success that could not be kept
// (a full disk) carries this text.
const STORING_COMMANDS = new Set([
  'ChangeDevice',
  'ChangeEffect',
  'ChangeParam',
  'SetBrightness',
  'SetIdleLook',
]);
const NOT_SAVED = '设置未能保存';
// Commands added after the first version of the program: silence from an
// older program means it does not know them.
const NEWER_COMMANDS = new Set([
  'ListDevices',
  'GetLayout',
  'GetStatus',
  'SetBrightness',
  'GetState',
  'SetIdleLook',
  'SetOpenRgb',
]);
// A keyboard switch may wait up to 5 s for a frame in progress, and a stop of
// the audio capture before it up to 10 s more.
const SWITCH_TIMEOUT_MS = 20000;
// Asking every new keyboard its model takes a moment per keyboard.
const IDENTIFY_TIMEOUT_MS = 30000;
const DEVICE_POLL_MS = 2000;
const STATUS_POLL_MS = 500;
const STATUS_TIMEOUT_MS = 4000;
// Seconds without sound before the page suggests playing some.
const SILENCE_HINT_MS = 3000;
// Signal level shown as a full meter (the analysis' mean spectral magnitude).
const FULL_LEVEL = 1;
// Without a frame for this long while music plays, the live view says it is
// not live.
const LIVE_GAP_MS = 1000;
const LIVE_CHECK_MS = 250;

const $ = (id) => document.getElementById(id);

const conn = new Connection(socketUrl(window.location));
const mirror = new Mirror($('mirror'), (keys, lit) => t('mirrorLabel', { keys, lit }));
const state = {
  controlledBy: null,
  openRgbSending: 0,
  devices: [],
  models: [],
  built: null, // effect types the program can draw; null: not told (all)
  active: null, // { device, model } accepted by the program on this connection or the last
  deviceGone: false,
  effects: [],
  mode: NO_EFFECT,
  owedEffect: false, // an effect chosen while offline, to send when back
  owedBrightness: null,
  owedIdleLook: null, // idle look chosen while offline
  owedSensitivity: null, // { mode, value } set while offline
  takenOver: false,
  soundPlaying: false, // the program's last status: capturing and sound heard
  lastFrameAt: 0,
  silentSince: null,
  last: loadLast(),
};

function setStatus(id, text, code = '') {
  const el = $(id);
  clearTimeout(passingNotes.get(id));
  el.textContent = text;
  el.dataset.code = code;
}

// A note about something that has just happened, gone after a few seconds
// unless another took its place.
const passingNotes = new Map();
const PASSING_NOTE_MS = 5000;
function setPassingStatus(id, text, code = '') {
  setStatus(id, text, code);
  passingNotes.set(
    id,
    setTimeout(() => {
      if ($(id).textContent === text) setStatus(id, '');
    }, PASSING_NOTE_MS),
  );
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

// Sends a command; a failure is explained in the given status line (none:
// quietly). Returns the reply when it reports success, else null.
async function send(statusId, cmd, data, timeoutMs) {
  try {
    const { code, reply } = await conn.request(cmd, data, timeoutMs);
    if (!OK_CODES.has(code)) {
      if (statusId) setStatus(statusId, sentence(code, cmd, data), String(code));
      return null;
    }
    if (STORING_COMMANDS.has(cmd)) {
      $('not-saved').hidden = (reply.message ?? reply.Message) !== NOT_SAVED;
    }
    return reply;
  } catch (error) {
    if (statusId) setStatus(statusId, explainFailure(error), error.reason);
    if (error.reason === 'timeout') suspectTakeover();
    return null;
  }
}

function isBuilt(mode) {
  return mode === NO_EFFECT || !state.built || state.built.includes(mode);
}

function sentence(code, cmd, data) {
  if (code === 10 && cmd === 'ChangeEffect' && !isBuilt(data.Mode)) return t('code10NotBuilt');
  if (code === 9 && cmd === 'ChangeDevice') return deviceRefusal(data);
  return codeSentence(code, cmd);
}

// A keyboard that is plugged in but refused is the wrong model, not missing.
function deviceRefusal(data) {
  const chosen = codeOf(data.Uuid);
  const device = state.devices.find(
    (d) => d.Vid === data.Vid && d.Pid === data.Pid && d.ConnectType === data.ConnectType,
  );
  if (!device) return codeSentence(9, 'ChangeDevice');
  const found = codeOf(device.Uuid);
  if (found && found !== chosen) {
    return t('modelMismatch', { found: modelLabel(found), chosen: modelLabel(chosen) });
  }
  return t('modelRefused', { chosen: modelLabel(chosen) });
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
    showTakenOver(false);
    // The keys are shown as the program sends them from now on (it sends
    // the keyboard's current frame first), never as this tab last saw them.
    mirror.darken();
    await refreshDevices(true);
    // The program is the source of truth: a keyboard it lights is shown as
    // it is. Only a program that has forgotten the keyboard (it was
    // restarted, or lets the keyboard go with the page) is sent this page's
    // choice again.
    const lit = await followProgram();
    if (lit) {
      if (state.owedEffect) await chooseEffect(state.mode);
      if (state.owedBrightness !== null) await sendBrightness();
      if (state.owedSensitivity) await sendSensitivity();
    } else if (state.active) await reapply();
    else if (state.owedBrightness !== null) await sendBrightness();
    if (state.owedIdleLook) await sendIdleLook();
  } else if (event.detail.state === 'waiting' && state.active) {
    setStatus('keyboard-status', t('disconnected'), 'closed');
  }
});

conn.addEventListener('frame', (event) => {
  state.lastFrameAt = Date.now();
  mirror.apply(event.detail);
  // Frames after a gap make the view live at once, not at the next check.
  if ($('mirror-section').dataset.live === 'false') showLiveness();
});
conn.addEventListener('program-state', (event) => {
  if (!state.takenOver) adoptState(event.detail);
});

// Asks what the program runs and to be told of every change; true when a
// keyboard is in use there.
async function followProgram() {
  const reply = await send(null, 'GetState', { Follow: true });
  return !!(reply && adoptState(reply.Data));
}

// For a copy installed by its package, the path the udev help names (the
// version and the log are shown by showAbout).
function showProgram(data) {
  const program = typeof data.Program === 'string' ? data.Program : '';
  $('permission-installed').textContent = program ? t('permissionInstalled', { path: program }) : '';
  $('permission-installed').hidden = !program;
}

function adoptState(data) {
  if (!data || typeof data !== 'object') return false;
  // Only a demo run says so; any other program leaves the banner hidden.
  $('demo-banner').hidden = data.Demo !== true;
  showProgram(data);
  if (Number.isInteger(data.Brightness) && state.owedBrightness === null) {
    if (document.activeElement !== $('brightness')) showBrightness(data.Brightness);
  }
  adoptSettings(data);
  adoptIdleLook(data.IdleLook);
  showAbout(data);
  showControl(data.ControlledBy);
  showOpenRgb(data.OpenRgb);
  const k = data.Keyboard;
  if (!k || typeof k.Uuid !== 'string' || typeof k.Vid !== 'string' || typeof k.Pid !== 'string') {
    return false;
  }
  const model = codeOf(k.Uuid);
  const memo = { vid: k.Vid.toLowerCase(), pid: k.Pid.toLowerCase(), kind: k.ConnectType };
  const device =
    state.devices.find((d) => sameDevice(d, memo)) ||
    normalise({ Vid: k.Vid, Pid: k.Pid, ConnectType: k.ConnectType, Name: k.Name || '' });
  const before = state.active;
  const newKeyboard =
    !before || before.model !== model || !sameDevice(device, memoOf(before.device));
  state.active = { device, model };
  if (Array.isArray(data.Effects) && data.Effects.length) {
    state.effects = data.Effects.filter(Number.isInteger);
  }
  if (Number.isInteger(data.Mode) && !state.owedEffect) state.mode = data.Mode;
  const section = $('keyboard-section');
  section.dataset.active = model;
  $('last-used').hidden = true;
  $('brightness-controls').hidden = false;
  $('idle-controls').hidden = false;
  const present = k.Present !== false;
  if (!present && !state.deviceGone) {
    state.deviceGone = true;
    $('mirror-section').dataset.device = 'gone';
    setStatus('device-status', t('deviceGone'), 'gone');
    setStatus('keyboard-status', '');
  } else if (present) {
    if (state.deviceGone) {
      $('mirror-section').dataset.device = 'back';
      setPassingStatus('device-status', t('deviceBack'), '0');
    }
    state.deviceGone = false;
    setStatus('keyboard-status', t('keyboardInUse', { name: deviceLabel(device) }), '0');
  }
  if (newKeyboard) {
    const select = $('device');
    const index = state.devices.indexOf(device);
    if (index >= 0) {
      select.value = String(index);
      fillModels();
      $('model').value = model;
    }
    loadLayout(model);
  }
  renderEffects();
  if (state.mode !== NO_EFFECT) showEffectInUse();
  markKeyboardInUse();
  return true;
}

// ---- idle look, version ---------------------------------------------------

function adoptIdleLook(look) {
  if (!look || typeof look !== 'object' || state.owedIdleLook) return;
  const active = document.activeElement;
  if (['Dark', 'Static', 'Breathing'].includes(look.Look) && active !== $('idle-look')) {
    $('idle-look').value = look.Look;
  }
  if (typeof look.Colour === 'string' && active !== $('idle-colour')) {
    const own = /^#[0-9a-f]{6}$/i.test(look.Colour);
    $('idle-own').checked = own;
    if (own) $('idle-colour').value = look.Colour.toLowerCase();
  }
  if (Number.isInteger(look.Brightness) && active !== $('idle-brightness')) {
    $('idle-brightness').value = String(look.Brightness);
    $('idle-brightness-value').textContent = `${look.Brightness} %`;
  }
  showIdleDetail();
}

function showIdleDetail() {
  const dark = $('idle-look').value === 'Dark';
  for (const el of document.querySelectorAll('.idle-detail')) el.hidden = dark;
  $('idle-colour').disabled = !$('idle-own').checked;
}

async function sendIdleLook() {
  showIdleDetail();
  const look = {
    Look: $('idle-look').value,
    Colour: $('idle-own').checked ? $('idle-colour').value : '',
    Brightness: Number($('idle-brightness').value),
  };
  if (conn.state !== 'open') {
    state.owedIdleLook = look;
    setStatus('effect-status', t('queued'), 'queued');
    return;
  }
  const reply = await send('effect-status', 'SetIdleLook', look);
  if (reply) state.owedIdleLook = null;
}

function showAbout(data) {
  if (typeof data.Version !== 'string' || typeof data.LogFile !== 'string') return;
  const text = t('about', { version: data.Version, log: data.LogFile });
  if ($('about').textContent !== text) $('about').textContent = text;
}

// "Use this keyboard" is the thing to press only while the keyboard and
// model chosen are not the ones in use already.
function markKeyboardInUse() {
  const device = selectedDevice();
  const inUse =
    !!state.active &&
    !!device &&
    sameDevice(device, memoOf(state.active.device)) &&
    $('model').value === state.active.model;
  $('use-keyboard').classList.toggle('secondary', inUse);
}

// The effect's colour, gain and palette as the program has them, unless the
// user is moving that control right now.
function adoptSettings(data) {
  if (typeof data.Colour === 'string' && document.activeElement !== $('colour')) {
    if (data.Colour === 'Mix') $('mix').checked = true;
    else if (/^#[0-9a-f]{6}$/i.test(data.Colour)) {
      $('mix').checked = false;
      $('colour').value = data.Colour.toLowerCase();
    }
  }
  if (
    Number.isInteger(data.Sensitivity) &&
    !state.owedSensitivity &&
    document.activeElement !== $('sensitivity')
  ) {
    showSensitivity(data.Sensitivity);
  }
  if (
    Number.isInteger(data.ColorTyp) &&
    data.ColorTyp >= 1 &&
    data.ColorTyp <= 20 &&
    !$('palette').contains(document.activeElement)
  ) {
    markPalette(data.ColorTyp);
  }
}

// Another page connected after this one: the program says so at once, and
// answers that one only from now on.
conn.addEventListener('taken-over', () => showTakenOver(true));

// Requests that time out while the link is up mean that another page, maybe
// in another browser, connected later.
let timeouts = 0;
function suspectTakeover() {
  timeouts += 1;
  if (timeouts >= 2 && conn.state === 'open') showTakenOver(true);
}

function showTakenOver(on) {
  state.takenOver = on;
  if (!on) timeouts = 0;
  $('taken-over').hidden = !on;
  document.body.dataset.takenOver = String(on);
  if (on) {
    // Nothing this tab knows is current any more: no picture, meter or
    // question left over from when it was in charge.
    mirror.darken();
    showSound(false);
    if ($('model-note').textContent === t('modelAsking')) $('model-note').textContent = '';
    $('connection').dataset.state = 'taken';
    $('connection').textContent = t('connTaken');
  } else if (conn.state === 'open') {
    showConnection({ state: 'open' });
  }
}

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

function memoOf(device) {
  return { vid: device.Vid, pid: device.Pid, kind: device.ConnectType };
}

function fillDevices() {
  const select = $('device');
  const before = selectedDevice();
  select.replaceChildren();
  state.devices.forEach((device, index) => {
    const option = new Option(deviceLabel(device), String(index));
    option.disabled = device.Reason === 'NoPermission';
    select.append(option);
  });
  if (!state.devices.length) {
    const none = new Option(t('noKeyboardOption'), '');
    none.disabled = true;
    select.append(none);
    select.value = '';
  }
  const keep = before ? state.devices.findIndex((d) => sameDevice(d, memoOf(before))) : -1;
  const remembered = state.devices.findIndex((d) => sameDevice(d, state.last));
  const current = state.devices.findIndex((d) => d.Current);
  const chosen = keep >= 0 ? keep : current >= 0 ? current : remembered;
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
  const before = select.value;
  select.replaceChildren();
  for (const model of state.models) select.append(new Option(modelLabel(model), model));
  let chosen = '';
  if (known && state.models.includes(known)) chosen = known;
  else if (device && sameDevice(device, state.last) && state.models.includes(state.last.model)) {
    chosen = state.last.model;
  } else if (state.models.includes(before)) chosen = before;
  if (chosen) select.value = chosen;
  showModelNote();
  markKeyboardInUse();
}

function showModelNote() {
  const device = selectedDevice();
  const known = device ? codeOf(device.Uuid) : '';
  const note = $('model-note');
  note.dataset.found = known;
  if (!device) note.textContent = '';
  else if (!known || !state.models.includes(known)) note.textContent = t('modelNotTold');
  else if ($('model').value === known) {
    note.textContent = t('modelFound', { name: modelName(known) ?? known });
  } else note.textContent = t('modelOther', { name: modelLabel(known) });
}

// identify: ask keyboards the program does not know yet which model they are.
async function refreshDevices(identify = false) {
  if (identify) $('model-note').textContent = t('modelAsking');
  const reply = await send(
    'keyboard-status',
    'ListDevices',
    identify ? { Identify: true } : {},
    identify ? IDENTIFY_TIMEOUT_MS : undefined,
  );
  if (!reply) {
    if (identify) $('model-note').textContent = '';
    return;
  }
  takeDeviceList(reply.Data || {});
  if (!state.devices.length) setStatus('keyboard-status', t('noKeyboards'));
  else if (!state.models.length) setStatus('keyboard-status', t('noModels'));
  else if (!state.active) setStatus('keyboard-status', '');
  offerLast();
}

function takeDeviceList(data) {
  state.devices = Array.isArray(data.Devices) ? data.Devices.filter(isDevice).map(normalise) : [];
  state.models = Array.isArray(data.Models)
    ? data.Models.map(codeOf).filter((code) => /^[0-9a-f]{12}$/.test(code))
    : [];
  state.built = Array.isArray(data.Built) ? data.Built.filter(Number.isInteger) : null;
  fillDevices();
  showPermissionHelp();
  $('use-keyboard').disabled =
    conn.state !== 'open' || !state.devices.length || !state.models.length;
  renderEffects();
}

// Keyboards the user may not open: the rule that lets them, ready to copy.
function showPermissionHelp() {
  const denied = state.devices.filter((d) => d.Reason === 'NoPermission');
  const vids = vendorIds(denied);
  const box = $('permission-help');
  box.hidden = !vids.length;
  if (!vids.length) return;
  const names = [...new Set(denied.map((d) => `${d.Name || t('unnamed')} (${d.Vid}:${d.Pid})`))];
  $('permission-title').textContent = t('permissionTitle', { names: names.join(', ') });
  $('udev-rule').textContent = udevRules(vids);
  $('udev-commands').textContent = udevCommands(vids);
}

async function copyText(button) {
  const text = $(button.dataset.copy).textContent;
  let done = false;
  try {
    await navigator.clipboard.writeText(text);
    done = true;
  } catch {
    // No clipboard for this page: select the text so the user can copy it.
    const range = document.createRange();
    range.selectNodeContents($(button.dataset.copy));
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
    done = document.execCommand?.('copy') ?? false;
  }
  button.textContent = t(done ? 'copied' : 'copyFailed');
  button.dataset.copied = String(done);
  setTimeout(() => {
    button.textContent = t('copy');
    delete button.dataset.copied;
  }, 2500);
}

function isDevice(d) {
  return d && typeof d.Vid === 'string' && typeof d.Pid === 'string';
}

function normalise(d) {
  return {
    ...d,
    Vid: d.Vid.toLowerCase(),
    Pid: d.Pid.toLowerCase(),
    ConnectType: d.ConnectType === 'Wireless' ? 'Wireless' : 'Cable',
  };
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
    model: modelLabel(last.model),
    keyboard: deviceLabel(present),
    effect: effectName(last.mode ?? NO_EFFECT),
  });
  box.hidden = false;
}

// firstLight: the user pressed "Use this keyboard"; when the program then
// runs no effect, the keys light at once with the effect chosen last time,
// or with the model's first music effect when none was (Off chosen on
// purpose stays off).
async function useKeyboard(device, model, firstLight = false) {
  setStatus('keyboard-status', t('working'));
  const reply = await send(
    'keyboard-status',
    'ChangeDevice',
    {
      Uuid: `0x${model}`,
      ConnectType: device.ConnectType,
      Vid: device.Vid,
      Pid: device.Pid,
    },
    SWITCH_TIMEOUT_MS,
  );
  if (!reply) return false;
  state.active = { device, model };
  state.deviceGone = false;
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
  setStatus('device-status', '');
  $('brightness-controls').hidden = false;
  await Promise.all([loadLayout(model), loadEffects()]);
  if (firstLight && state.mode === NO_EFFECT && !state.owedEffect) {
    const first = firstLightEffect();
    if (first !== null) await pickEffect(first);
  }
  await pollStatus();
  if (state.owedBrightness !== null) await sendBrightness();
  return true;
}

function firstLightEffect() {
  const last = state.last.mode;
  if (last === NO_EFFECT) return null;
  const usable = (mode) => mode !== NO_EFFECT && state.effects.includes(mode) && isBuilt(mode);
  if (Number.isInteger(last) && usable(last)) return last;
  return state.effects.find(usable) ?? null;
}

async function loadLayout(model) {
  const reply = await send('keyboard-status', 'GetLayout', { Uuid: `0x${model}` });
  const data = reply && reply.Data;
  if (!data || !Array.isArray(data.Columns)) {
    mirror.show(null);
    $('mirror-empty').hidden = false;
    return;
  }
  const offsets = (list) =>
    Array.isArray(list) ? list.map((n) => (Number.isInteger(n) ? n : -1)) : [];
  mirror.show({
    columns: data.Columns.map(offsets),
    rows: Number.isInteger(data.Rows) ? data.Rows : 0,
    keyRows: Array.isArray(data.KeyRows) ? data.KeyRows.map(offsets) : null,
    blocks: Array.isArray(data.Blocks) ? data.Blocks.filter(Number.isInteger) : [],
  });
  $('mirror-empty').hidden = true;
}

// While the page is open it follows keyboards being unplugged and plugged
// in; keyboards it has not seen before are asked their model once.
// Polls wait while a command is answered: a keyboard switch can hold the
// program for seconds, and a poll timing out behind it would be taken for a
// page that took over.
function busy() {
  return conn.state !== 'open' || state.takenOver || conn.pending.size > 0;
}

async function pollDevices() {
  if (busy()) return;
  const reply = await send(null, 'ListDevices', {});
  if (!reply) return;
  const data = reply.Data || {};
  const before = JSON.stringify(state.devices);
  const known = new Set(state.devices.map((d) => JSON.stringify(memoOf(d))));
  const list = Array.isArray(data.Devices) ? data.Devices.filter(isDevice).map(normalise) : [];
  const arrived = list.some((d) => !known.has(JSON.stringify(memoOf(d))) && !d.Uuid);
  if (JSON.stringify(list) !== before) takeDeviceList(data);
  if (arrived) await refreshDevices(true);
  followActiveDevice();
}

function followActiveDevice() {
  if (!state.active) return;
  const present = state.devices.some((d) => sameDevice(d, memoOf(state.active.device)));
  if (!present && !state.deviceGone) {
    state.deviceGone = true;
    $('mirror-section').dataset.device = 'gone';
    setStatus('device-status', t('deviceGone'), 'gone');
    setStatus('keyboard-status', '');
    showSound(false);
  } else if (present && state.deviceGone) {
    state.deviceGone = false;
    $('mirror-section').dataset.device = 'back';
    setPassingStatus('device-status', t('deviceBack'), '0');
    setStatus('keyboard-status', t('keyboardInUse', { name: deviceLabel(state.active.device) }));
    setStatus('effect-status', '');
    // The program has let the effect go with the keyboard: choose it again.
    if (state.mode !== NO_EFFECT && state.effects.includes(state.mode)) chooseEffect(state.mode);
  }
}

// ---- effects ------------------------------------------------------------

async function loadEffects() {
  const reply = await send('effect-status', 'GetSupportedEffects', {});
  const data = (reply && reply.Data) || {};
  state.effects = Array.isArray(data.Back) ? data.Back.filter(Number.isInteger) : [];
  state.mode = Number.isInteger(data.BackCurrent) ? data.BackCurrent : NO_EFFECT;
  renderEffects();
}

// The effect buttons are built again only when the list changes, so the
// focus of a keyboard user stays where it is while the program's news comes in.
let renderedEffects = '';

function renderEffects() {
  const box = $('effects');
  $('effect-hint').hidden = state.effects.length > 0;
  // "Off" goes last, after the effects themselves.
  const ordered = [...state.effects.filter((m) => m !== NO_EFFECT)];
  if (state.effects.includes(NO_EFFECT)) ordered.push(NO_EFFECT);
  const signature = JSON.stringify([ordered, ordered.map(isBuilt)]);
  if (signature !== renderedEffects) {
    renderedEffects = signature;
    box.replaceChildren(...ordered.map(effectButton));
  }
  $('effects-note').hidden = ordered.every(isBuilt);
  showEffectControls();
}

function effectButton(mode) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = 'effect';
  button.dataset.mode = mode;
  button.setAttribute('role', 'radio');
  button.setAttribute('aria-checked', 'false');
  const name = document.createElement('span');
  name.className = 'effect-name';
  name.id = `effect-name-${mode}`;
  name.textContent = effectName(mode);
  const description = document.createElement('span');
  description.className = 'effect-description';
  description.id = `effect-description-${mode}`;
  description.textContent = effectDescription(mode);
  button.setAttribute('aria-labelledby', name.id);
  button.setAttribute('aria-describedby', description.id);
  button.append(name, description);
  if (!isBuilt(mode)) {
    button.disabled = true;
    button.dataset.built = 'false';
    const mark = document.createElement('span');
    mark.className = 'not-built';
    mark.textContent = t('notBuilt');
    name.append(' ', mark);
  }
  button.addEventListener('click', () => pickEffect(mode));
  return button;
}

// The effect shown as chosen: the one asked for while its request is under
// way, else the one the program runs.
function markEffect(mode) {
  for (const button of $('effects').children) {
    button.setAttribute('aria-checked', String(Number(button.dataset.mode) === mode));
  }
  updateTabStop($('effects'));
}

function showEffectControls() {
  $('effect-section').dataset.mode = state.mode;
  markEffect(pickedMode ?? state.mode);
  const running = state.mode !== NO_EFFECT && state.effects.length > 0;
  const shown = running ? controlsOf(state.mode) : [];
  $('colour-controls').hidden = !shown.includes('colour');
  $('palette-controls').hidden = !shown.includes('palette');
  $('sensitivity-controls').hidden = !shown.includes('sensitivity');
  const reason = state.effects.length ? missingReason(state.mode) : null;
  $('controls-note').hidden = !reason;
  $('controls-note').textContent = reason ? t(reason) : '';
  const mix = $('mix').checked;
  $('colour').disabled = mix;
  $('colour-note').textContent = mix ? t('mixOn') : t('mixOff');
  if (!running) showSound(false);
}

function colourValue() {
  return $('mix').checked ? 'Mix' : $('colour').value.toLowerCase();
}

async function chooseEffect(mode) {
  if (conn.state !== 'open') {
    // Kept, and sent with the keyboard when the connection is back.
    state.mode = mode;
    state.owedEffect = true;
    saveLast({ mode });
    showEffectControls();
    setStatus('effect-status', t('queued'), 'queued');
    return false;
  }
  setStatus('effect-status', t('working'));
  const reply = await send('effect-status', 'ChangeEffect', { Mode: mode, Colour: colourValue() });
  if (!reply) return false;
  state.mode = mode;
  state.owedEffect = false;
  state.silentSince = null;
  state.last = { ...state.last, mode };
  saveLast({ mode });
  showEffectControls();
  showEffectInUse();
  if (mode === SPECTRUM) await sendSpectrumParams();
  return true;
}

// Effects picked one after another (arrow keys in the group) are sent one at
// a time; only the latest still waiting is sent next.
let pickedMode = null;
let picking = false;

async function pickEffect(mode) {
  pickedMode = mode;
  markEffect(mode);
  if (picking) return;
  picking = true;
  try {
    while (pickedMode !== null) {
      const next = pickedMode;
      const done = await chooseEffect(next);
      if (pickedMode === next) pickedMode = null;
      if (!done && pickedMode === null) markEffect(state.mode);
    }
  } finally {
    picking = false;
  }
}

async function sendColour() {
  saveLast({ colour: $('colour').value, mix: $('mix').checked });
  showEffectControls();
  if (!controlsOf(state.mode).includes('colour') || !state.active) return;
  if (conn.state !== 'open') {
    state.owedEffect = true;
    setStatus('effect-status', t('queued'), 'queued');
    return;
  }
  const reply = await send('effect-status', 'ChangeEffect', {
    Mode: state.mode,
    Colour: colourValue(),
  });
  if (reply) showEffectInUse();
}

function showEffectInUse() {
  setStatus('effect-status', t('effectInUse', { name: effectName(state.mode) }), '0');
}

function chosenPalette() {
  const checked = $('palette').querySelector('[aria-checked="true"]');
  return checked ? Number(checked.dataset.palette) : 4;
}

async function sendSpectrumParams() {
  const ColorTyp = chosenPalette();
  saveLast({ colorTyp: ColorTyp });
  if (state.mode !== SPECTRUM || conn.state !== 'open') return;
  const reply = await send('effect-status', 'ChangeParam', { Mode: SPECTRUM, ColorTyp });
  if (reply) showEffectInUse();
}

function showSensitivity(value) {
  $('sensitivity').value = String(value);
  $('sensitivity-value').textContent = String(value);
}

// The slider was moved: that value is owed to the effect running now until
// the program has taken it (kept while offline and sent when back).
function sensitivityMoved() {
  if (state.mode === NO_EFFECT) return;
  state.owedSensitivity = { mode: state.mode, value: Number($('sensitivity').value) };
  sendSensitivity();
}

async function sendSensitivity() {
  const owed = state.owedSensitivity;
  if (!owed) return;
  if (conn.state !== 'open') {
    setStatus('effect-status', t('queued'), 'queued');
    return;
  }
  const reply = await send('effect-status', 'ChangeParam', {
    Mode: owed.mode,
    Sensitivity: owed.value,
  });
  if (state.owedSensitivity === owed) state.owedSensitivity = null;
  if (reply) showEffectInUse();
}

async function reapply() {
  const { device, model } = state.active;
  const present = state.devices.find((d) => sameDevice(d, memoOf(device)));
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

// ---- brightness, sound level, silence --------------------------------------

async function sendBrightness() {
  const Brightness = Number($('brightness').value);
  if (conn.state !== 'open') {
    state.owedBrightness = Brightness;
    setStatus('effect-status', t('queued'), 'queued');
    return;
  }
  const reply = await send('effect-status', 'SetBrightness', { Brightness });
  if (reply) state.owedBrightness = null;
}

function showBrightness(value) {
  $('brightness').value = String(value);
  $('brightness-value').textContent = `${value} %`;
}

function showSound(on) {
  $('sound').hidden = !on;
  if (!on) {
    $('silence-hint').hidden = true;
    state.silentSince = null;
  }
}

async function pollStatus() {
  if (busy() || !state.active) return;
  const reply = await send(null, 'GetStatus', {}, STATUS_TIMEOUT_MS);
  const data = reply && reply.Data;
  if (!data) return;
  timeouts = 0;
  if (Number.isInteger(data.Brightness) && state.owedBrightness === null) {
    if (document.activeElement !== $('brightness')) showBrightness(data.Brightness);
  }
  const running = state.mode !== NO_EFFECT && !state.deviceGone && data.Capturing === true;
  state.soundPlaying = running && data.Sound === true;
  showSound(running);
  if (!running) return;
  const level = Math.max(0, Number(data.Level) || 0);
  const percent = Math.min(100, Math.round(100 * Math.sqrt(level / FULL_LEVEL)));
  const meter = $('level');
  meter.value = data.Sound ? percent : 0;
  meter.dataset.sound = String(data.Sound === true);
  $('level-text').textContent = t('levelText', { value: meter.value });
  if (data.Sound) {
    state.silentSince = null;
    $('silence-hint').hidden = true;
  } else {
    state.silentSince ??= Date.now();
    $('silence-hint').hidden = Date.now() - state.silentSince < SILENCE_HINT_MS;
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

// Palette 0 lights nothing and is not offered.
const PALETTE_SWATCHES = [
  null,
  'linear-gradient(to right, #00ff00, #ffff00, #ff0000)',
  'linear-gradient(to right, #ff0000, #ffff00, #00ff00, #00ffff, #0000ff, #ff00ff)',
  'linear-gradient(to right, #ff00ff, #0000ff, #00ffff, #00ff00, #ffff00, #ff0000)',
  'conic-gradient(#ff0000, #ffff00, #00ff00, #00ffff, #0000ff, #ff00ff, #ff0000)',
  'linear-gradient(135deg, #ff0000, #00ff00 50%, #0000ff)',
  '#ffffff',
  '#ff0000',
  '#ff4000',
  '#ffff00',
  '#00ff00',
  '#0000ff',
  '#00ffff',
  '#4000ff',
  'linear-gradient(to right, #00ff00, #ffffff, #ff0000)',
  'linear-gradient(to right, #0000ff, #00ffff, #ffffff)',
  'linear-gradient(to right, #ff0000, #ffffff, #0000ff)',
  'repeating-linear-gradient(to right, #fe7f00, #00fe7f 33%, #7f00fe 66%, #fe7f00 100%)',
  'linear-gradient(to right, #ff0000, #ffff00, #00ff00, #00ffff, #0000ff, #ff00ff, #ff0000)',
  'conic-gradient(from 270deg at 50% 100%, #ff0000, #ffff00, #00ff00, #00ffff, #0000ff)',
  'linear-gradient(135deg, #fe7f00, #7f00fe)',
];

function buildPalette(chosen) {
  const box = $('palette');
  const names = paletteNames();
  for (let index = 1; index < PALETTE_SWATCHES.length; index++) {
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'swatch';
    button.dataset.palette = index;
    button.setAttribute('role', 'radio');
    button.setAttribute('aria-label', names[index]);
    button.title = names[index];
    button.style.background = PALETTE_SWATCHES[index];
    button.addEventListener('click', () => choosePalette(index));
    box.append(button);
  }
  markPalette(chosen);
}

const sendPalette = debounce(sendSpectrumParams, 150);

function choosePalette(index) {
  markPalette(index);
  sendPalette();
}

function markPalette(index) {
  for (const button of $('palette').children) {
    button.setAttribute('aria-checked', String(Number(button.dataset.palette) === index));
  }
  updateTabStop($('palette'));
  const label = $('palette-label');
  label.textContent = t('paletteChosen', { name: paletteNames()[index] ?? index });
}

function restoreSettings() {
  const last = state.last;
  if (typeof last.colour === 'string' && /^#[0-9a-f]{6}$/i.test(last.colour)) {
    $('colour').value = last.colour;
  }
  if (typeof last.mix === 'boolean') $('mix').checked = last.mix;
  const palette = Number.isInteger(last.colorTyp) && last.colorTyp >= 1 && last.colorTyp <= 20;
  buildPalette(palette ? last.colorTyp : 4);
}

function wire() {
  $('device').addEventListener('change', fillModels);
  $('model').addEventListener('change', () => {
    showModelNote();
    markKeyboardInUse();
  });
  $('idle-look').addEventListener('change', sendIdleLook);
  $('idle-own').addEventListener('change', sendIdleLook);
  $('idle-colour').addEventListener('input', debounce(sendIdleLook, 150));
  const idleBrightness = debounce(sendIdleLook, 150);
  $('idle-brightness').addEventListener('input', () => {
    $('idle-brightness-value').textContent = `${$('idle-brightness').value} %`;
    idleBrightness();
  });
  $('use-keyboard').addEventListener('click', () => {
    const device = selectedDevice();
    if (device && $('model').value) useKeyboard(device, $('model').value, true);
  });
  $('refresh').addEventListener('click', () => refreshDevices(true));
  $('restore').addEventListener('click', restoreLast);
  $('colour').addEventListener('input', debounce(sendColour, 150));
  $('mix').addEventListener('change', sendColour);
  for (const id of ['openrgb-enabled', 'openrgb-port', 'openrgb-others']) {
    $(id).addEventListener('change', sendOpenRgb);
  }
  const sensitivity = debounce(sensitivityMoved, 150);
  $('sensitivity').addEventListener('input', () => {
    $('sensitivity-value').textContent = $('sensitivity').value;
    sensitivity();
  });
  radioGroup($('effects'), (button) => pickEffect(Number(button.dataset.mode)));
  radioGroup($('palette'), (button) => choosePalette(Number(button.dataset.palette)));
  for (const button of document.querySelectorAll('button.copy')) {
    button.addEventListener('click', () => copyText(button));
  }
  const brightness = debounce(sendBrightness, 150);
  $('brightness').addEventListener('input', () => {
    $('brightness-value').textContent = `${$('brightness').value} %`;
    brightness();
  });
  $('take-back').addEventListener('click', () => conn.reconnect());
  setInterval(pollDevices, DEVICE_POLL_MS);
  setInterval(pollStatus, STATUS_POLL_MS);
  setInterval(showLiveness, LIVE_CHECK_MS);
}

// An outside program drives the keys: the page says which, and choosing an
// effect here takes them back.
function showControl(name) {
  state.controlledBy = typeof name === 'string' && name ? name : null;
  const el = $('control-owner');
  el.hidden = !state.controlledBy;
  el.textContent = state.controlledBy ? t('controlledBy', { name: state.controlledBy }) : '';
}

function showOpenRgb(o) {
  if (!o || typeof o !== 'object') return;
  // A state sent before the user's own change would undo the switches.
  if (!state.openRgbSending) {
    $('openrgb-enabled').checked = o.Enabled === true;
    if (document.activeElement !== $('openrgb-port') && Number.isInteger(o.Port)) {
      $('openrgb-port').value = String(o.Port);
    }
    $('openrgb-others').checked = o.AllowOtherComputers === true;
  }
  $('openrgb-warning').hidden = o.AllowOtherComputers !== true;
  const on = o.Enabled === true;
  $('openrgb-address').textContent =
    on && o.Listening ? t('openRgbAddress', { address: o.Address }) : '';
  const clients = Array.isArray(o.Clients) ? o.Clients.filter((n) => typeof n === 'string') : [];
  $('openrgb-clients').textContent = !on
    ? ''
    : clients.length
      ? t('openRgbClients', { names: clients.join(', ') })
      : t('openRgbNoClients');
  let text = '';
  let code = '';
  if (!on) text = t('openRgbOff');
  else if (o.PortTaken) [text, code] = [t('openRgbPortTaken', { port: o.Port }), 'taken'];
  else if (!o.Listening && o.Error) [text, code] = [t('openRgbFailed', { error: o.Error }), 'error'];
  setStatus('openrgb-status', text, code);
}

async function sendOpenRgb() {
  const port = Number($('openrgb-port').value);
  const data = {
    Enabled: $('openrgb-enabled').checked,
    AllowOtherComputers: $('openrgb-others').checked,
  };
  if (Number.isInteger(port) && port >= 1 && port <= 65535) data.Port = port;
  state.openRgbSending += 1;
  try {
    await send('openrgb-status', 'SetOpenRgb', data);
  } finally {
    state.openRgbSending -= 1;
  }
}

// The live view says so when it is not live: the connection is gone, another
// tab gets the frames, or no frame came for a while although music plays
// and an effect runs.
function showLiveness() {
  const section = $('mirror-section');
  let reason = null;
  if (!$('mirror').hidden) {
    if (conn.state !== 'open') reason = 'mirrorStaleOffline';
    else if (state.takenOver) reason = 'mirrorStaleTaken';
    // A client's colours are sent when they change, not with the music.
    else if (
      lightingExpected() &&
      !state.controlledBy &&
      Date.now() - state.lastFrameAt > LIVE_GAP_MS
    ) {
      reason = 'mirrorStaleFrames';
    }
  }
  section.dataset.live = String(!reason);
  const note = $('mirror-stale');
  note.hidden = !reason;
  const text = reason ? t(reason) : '';
  if (note.textContent !== text) note.textContent = text;
}

function lightingExpected() {
  return state.soundPlaying && !!state.active && !state.deviceGone && state.mode !== NO_EFFECT;
}

translateDocument(document);
restoreSettings();
wire();
showEffectControls();
conn.start();
