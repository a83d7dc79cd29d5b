export { CLICK_STYLES, CLICK_LABELS, CLICK_DESCRIPTIONS, CLICK_LENGTHS_MS } from './click_styles.js';
export { renderClick } from './synth.js';
export { ClickSound } from './click_sound.js';
