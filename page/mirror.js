// The live view: the keyboard of the chosen model drawn key by key, each key
// coloured from its slot of the frames the program uploads.
//
// Frame layout: 520 bytes; key slot i holds red, green, blue at bytes
// 8 + 3i .. 10 + 3i; byte 519 = 0xFF means every key has the colour of
// slot 0; a buffer that starts with "clear" darkens every key.
//
// The state is readable from outside: the container carries data-frames
// (frames applied) and data-lit (keys not black), every key data-slot and
// data-rgb ("r,g,b").

export const FRAME_SIZE = 520;
const FIRST_KEY_BYTE = 8;
const LAST_KEY_BYTE = 517;
const SINGLE_COLOUR_BYTE = 519;
const CLEAR_MARK = [0x63, 0x6c, 0x65, 0x61, 0x72]; // "clear"

export function slotOfOffset(offset) {
  if (!Number.isInteger(offset) || offset < FIRST_KEY_BYTE || offset + 2 > LAST_KEY_BYTE) {
    return -1;
  }
  return Math.floor((offset - FIRST_KEY_BYTE) / 3);
}

// Turns the layout's columns (each listing key offsets from the bottom row
// up, -1 where the column has no key) into key positions; row 0 is the top.
export function keyPositions(columns, rowCount) {
  const height = Math.max(rowCount || 0, ...columns.map((column) => column.length), 0);
  const keys = [];
  columns.forEach((column, x) => {
    column.forEach((offset, fromBottom) => {
      const slot = slotOfOffset(offset);
      if (slot >= 0) keys.push({ slot, offset, column: x, row: height - 1 - fromBottom });
    });
  });
  return { keys, width: columns.length, height };
}

// Lays out one block of a horizontal row (key offsets from the leftmost place
// to the rightmost, -1 where the row has no key) as keys with widths: a run of
// empty places between two keys belongs to one of them, as on a real keyboard
// where a wide key covers several places. It widens the key on its left
// (Caps Lock, Shift), except that a key between two runs of two or more
// places takes both (the space bar), and in the main block (edgeKeys) a key
// standing on the block's last place takes the run before it (Enter, the
// right Shift). Runs at either end of a block stay empty: no key is there.
// Returns [{ slot, offset, start, span }], start counted from 0.
export function rowKeys(row, { length = row.length, edgeKeys = false } = {}) {
  const keys = [];
  row.forEach((offset, place) => {
    const slot = slotOfOffset(offset);
    if (slot >= 0 && place < length) keys.push({ slot, offset, start: place, span: 1 });
  });
  // Empty places between key i and key i + 1.
  const gaps = keys.map((key, i) => (i + 1 < keys.length ? keys[i + 1].start - key.start - 1 : 0));
  const spaceBar = (i) => i > 0 && gaps[i - 1] >= 2 && gaps[i] >= 2;
  for (let i = 0; i + 1 < keys.length; i++) {
    const gap = gaps[i];
    if (!gap) continue;
    const next = keys[i + 1];
    const edgeKey = edgeKeys && i + 2 === keys.length && next.start === length - 1;
    if (spaceBar(i + 1) || edgeKey) {
      next.start -= gap;
      next.span += gap;
    } else if (!spaceBar(i)) {
      keys[i].span += gap;
    }
  }
  // A space bar takes the run on its right as well.
  for (let i = 1; i + 1 < keys.length; i++) if (spaceBar(i)) keys[i].span += gaps[i];
  return keys;
}

// Key positions from the horizontal rows (top row first), with widths.
// blocks: the places where a block of keys begins after a gap on the real
// keyboard; each block is laid out on its own, and the view leaves a gap
// before it.
export function rowLayout(keyRows, blocks = []) {
  const width = Math.max(0, ...keyRows.map((row) => row.length));
  const starts = [...new Set(blocks)]
    .filter((p) => Number.isInteger(p) && p > 0 && p < width)
    .sort((a, b) => a - b);
  const bounds = [0, ...starts, width];
  const keys = [];
  keyRows.forEach((row, r) => {
    for (let b = 0; b + 1 < bounds.length; b++) {
      const from = bounds[b];
      const options = { length: bounds[b + 1] - from, edgeKeys: b === 0 };
      for (const key of rowKeys(row.slice(from, bounds[b + 1]), options)) {
        const start = key.start + from;
        keys.push({ ...key, start, row: r, column: start });
      }
    }
  });
  return { keys, width, height: keyRows.length, blocks: starts };
}

// The grid's column tracks: one per place, and a narrower one before every
// block start. Returns the template, the grid line of each place and the
// width in places.
export function gridColumns(width, blocks = []) {
  const tracks = [];
  const lineOf = [];
  for (let place = 0; place < width; place++) {
    if (blocks.includes(place)) tracks.push('minmax(0, 0.5fr)');
    lineOf.push(tracks.length + 1);
    tracks.push('minmax(0, 1fr)');
  }
  return { template: tracks.join(' '), lineOf, size: width + 0.5 * blocks.length };
}

// How a lit key is painted: its colour as sent, except that a very dim one is
// raised (hue and saturation kept) so that every lit key stays brighter than
// the dark unlit keys.
const DIMMEST_SHOWN = 72;
export function shownColour(r, g, b) {
  const top = Math.max(r, g, b);
  if (top === 0 || top >= DIMMEST_SHOWN) return [r, g, b];
  const k = DIMMEST_SHOWN / top;
  return [Math.round(r * k), Math.round(g * k), Math.round(b * k)];
}

function startsWithClear(bytes) {
  return CLEAR_MARK.every((b, i) => bytes[i] === b);
}

// The colour of one slot in an uploaded buffer, or null when the buffer
// carries no key colours (the four-byte "0000" placeholder, odd sizes).
export function colourOfSlot(bytes, slot) {
  if (bytes.length === 4) {
    if (bytes[3] !== 0xff) return null;
    return [bytes[0], bytes[1], bytes[2]];
  }
  if (bytes.length !== FRAME_SIZE) return null;
  if (startsWithClear(bytes)) return [0, 0, 0];
  const source = bytes[SINGLE_COLOUR_BYTE] === 0xff ? 0 : slot;
  const at = FIRST_KEY_BYTE + 3 * source;
  return [bytes[at], bytes[at + 1], bytes[at + 2]];
}

export class Mirror {
  // describe(keys, lit) gives the view's text alternative.
  constructor(container, describe = null) {
    this.container = container;
    this.describe = describe;
    this.keys = [];
    this.frames = 0;
    // The newest frame, kept while no layout is shown: a keyboard whose
    // colours stand still (a client's, the idle look) sends its frame once,
    // often before the page has its layout.
    this.last = null;
    this.show(null);
  }

  show(layout) {
    this.container.replaceChildren();
    this.keys = [];
    this.frames = 0;
    if (!layout) {
      this.container.hidden = true;
      this.updateCounts(0);
      return;
    }
    // The horizontal rows give the keys their widths; without them every key
    // is one place wide.
    const { keys, width, height, blocks = [] } =
      Array.isArray(layout.keyRows) && layout.keyRows.length
        ? rowLayout(layout.keyRows, layout.blocks || [])
        : keyPositions(layout.columns, layout.rows);
    const grid = gridColumns(width, blocks);
    this.container.hidden = false;
    this.container.style.setProperty('--columns', grid.size);
    this.container.style.setProperty('--rows', height);
    this.container.style.gridTemplateColumns = grid.template;
    this.container.dataset.blocks = blocks.join(',');
    for (const key of keys) {
      const el = document.createElement('div');
      el.className = 'key';
      const line = grid.lineOf[key.column];
      el.style.gridColumn = key.span > 1 ? `${line} / span ${key.span}` : String(line);
      el.style.gridRow = String(key.row + 1);
      if (key.span > 1) el.dataset.span = key.span;
      el.dataset.slot = key.slot;
      el.dataset.offset = key.offset;
      el.dataset.rgb = '0,0,0';
      this.container.append(el);
      this.keys.push({ el, slot: key.slot, rgb: '0,0,0' });
    }
    this.container.dataset.keys = keys.length;
    this.lit = 0;
    if (this.last) this.paint(this.last);
    this.updateCounts(this.lit);
  }

  apply(bytes) {
    if (colourOfSlot(bytes, 0) === null) return;
    this.last = bytes;
    if (!this.keys.length) return;
    this.paint(bytes);
    this.frames += 1;
    this.updateCounts(this.lit);
  }

  // Colours every key from the frame; the count of frames stays.
  paint(bytes) {
    let lit = 0;
    for (const key of this.keys) {
      const [r, g, b] = colourOfSlot(bytes, key.slot);
      const rgb = `${r},${g},${b}`;
      if (r + g + b > 0) lit += 1;
      if (rgb === key.rgb) continue;
      key.rgb = rgb;
      key.el.dataset.rgb = rgb;
      key.el.style.backgroundColor = r + g + b > 0 ? `rgb(${shownColour(r, g, b).join(',')})` : '';
      key.el.style.color = key.el.style.backgroundColor;
      key.el.classList.toggle('lit', r + g + b > 0);
    }
    this.lit = lit;
  }

  // Every key dark, as before any frame came; not counted as a frame.
  darken() {
    this.last = null;
    const clear = new Uint8Array(FRAME_SIZE);
    clear.set(CLEAR_MARK);
    this.paint(clear);
    this.updateCounts(0);
  }

  updateCounts(lit) {
    this.container.dataset.frames = this.frames;
    this.container.dataset.lit = lit;
    // The text alternative changes only with the count of lit keys.
    const label = this.describe ? this.describe(this.keys.length, lit) : null;
    if (label !== null && label !== this.label) {
      this.label = label;
      this.container.setAttribute('aria-label', label);
    }
  }
}
