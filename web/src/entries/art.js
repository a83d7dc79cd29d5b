// The button's art as one script until the pages import it themselves.
export * from '../ring/index.js';
export * from '../sound/index.js';
export * from '../icons/index.js';
