// Remembers the last keyboard, model, effect and its settings in the
// browser, so the next visit can offer them again.

const KEY = 'kyrex.page.last';

function storage() {
  try {
    return globalThis.localStorage || null;
  } catch {
    return null; // storage switched off for this page
  }
}

export function loadLast() {
  const s = storage();
  if (!s) return {};
  try {
    const value = JSON.parse(s.getItem(KEY) || '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function saveLast(changes) {
  const s = storage();
  if (!s) return;
  try {
    s.setItem(KEY, JSON.stringify({ ...loadLast(), ...changes }));
  } catch {
    // a full or read-only storage only costs the memory of the choice
  }
}
