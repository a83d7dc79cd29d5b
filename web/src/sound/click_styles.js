// The click styles as shown in the settings, and each sound's length.
export const CLICK_STYLES = ['classic', 'thock', 'latch', 'crystal', 'wood', 'chime', 'haptic'];

export const CLICK_LABELS = {
  classic: 'Classic', thock: 'Thock', latch: 'Latch', crystal: 'Crystal', wood: 'Wood', chime: 'Chime', haptic: 'Haptic',
};

export const CLICK_DESCRIPTIONS = {
  classic: 'The original glassy tock',
  thock: 'A soft keyboard thock (lubed linear switch)',
  latch: 'A crisp mechanical latch, like a camera shutter',
  crystal: 'A glassy crystal tick',
  wood: 'A deep wooden tap',
  chime: 'A tiny chime-click',
  haptic: 'A gentle trackpad-style haptic tap',
};

// Milliseconds, press and release.
export const CLICK_LENGTHS_MS = {
  classic: { press: 46, release: 30 },
  thock: { press: 90, release: 60 },
  latch: { press: 72, release: 46 },
  crystal: { press: 140, release: 95 },
  wood: { press: 100, release: 72 },
  chime: { press: 142, release: 110 },
  haptic: { press: 42, release: 32 },
};

export const CLICK_SOUNDS = ['press', 'release'];

export function normalizeClickStyle(style) {
  return CLICK_STYLES.includes(style) ? style : 'classic';
}

export function clickLength(style, sound, sampleRate) {
  return Math.round((CLICK_LENGTHS_MS[normalizeClickStyle(style)][sound] / 1000) * sampleRate);
}
