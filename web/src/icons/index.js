export { ART_STYLES, ART_LABELS } from './art_styles.js';
export { fnv1a, xorshift32 } from './seed.js';
export { artParams } from './art_params.js';
export { idrelIconHtml } from './icon_html.js';
export { classicPyramidImage } from './classic_pyramid.js';
