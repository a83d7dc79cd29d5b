export { RING_STYLES, RING_LABELS, normalizeRingStyle, normalizeRingHue, ringPageColours, firstColourStop } from './ring_styles.js';
export { RING_STATES, RING_PARAMETERS, RING_TARGETS, TRANSIENT_MS, activityRingState } from './ring_states.js';
export { orbPoints } from './orb_points.js';
export { ringFps } from './pacing.js';
export { ChromaButton } from './chroma_button.js';
