// What each effect reads of the page's controls, as the program draws it:
// "colour" is the colour picker and the colour-cycle switch together,
// "palette" the spectrum palettes, "sensitivity" the sensitivity slider.
// Controls an effect does not read are hidden, with a short reason.

const COLOUR_EFFECT = ['colour', 'sensitivity'];

const CONTROLS = {
  168: COLOUR_EFFECT, // Dance Soft
  169: COLOUR_EFFECT, // Dazzling Rock
  170: COLOUR_EFFECT, // Clouds Rise and Snow Fly
  171: ['sensitivity'], // Light Field Change: its colour wanders round the wheel by itself
  172: COLOUR_EFFECT, // Gurgling Stream
  173: COLOUR_EFFECT, // Blooming Passion
  174: COLOUR_EFFECT, // Sine
  175: COLOUR_EFFECT, // Gurgling Stream, peaks
  180: [], // Off
  428: ['palette', 'sensitivity'], // Dynamic Spectrum: the palette gives the colours
};

export function controlsOf(mode) {
  return CONTROLS[mode] ?? COLOUR_EFFECT;
}

// The key of the sentence that says why controls are missing, or null.
export function missingReason(mode) {
  if (mode === 180) return 'controlsOff';
  if (mode === 171) return 'controlsOwnColours';
  if (mode === 428) return 'controlsPalette';
  return null;
}
