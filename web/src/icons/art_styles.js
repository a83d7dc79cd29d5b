// The ten icon styles in their shown order, with labels; the last eight are the drawn ones.
export const ART_STYLES = ['classic', 'unique', 'retro-crt', 'engraved', 'glass', 'wireframe', 'gold', 'dither', 'obsidian', 'constellation'];

export const ART_LABELS = {
  classic: 'Classic',
  unique: 'Unique',
  'retro-crt': 'Retro CRT',
  engraved: 'Engraved',
  glass: 'Glass',
  wireframe: 'Wireframe',
  gold: 'Gold',
  dither: 'Dither',
  obsidian: 'Obsidian',
  constellation: 'Constellation',
};

export const DRAWN_STYLES = ART_STYLES.slice(2);

export const SILVER_WHITE = '#E8ECF2';
export const ICY = '#8FD3FF';
export const GOLD = '#D4AF37';

// Anything that is not one of the ten styles reads as unique, so only our own names reach the markup.
export function normalizeArtStyle(style) {
  return ART_STYLES.includes(style) ? style : 'unique';
}
