// What an Idrel card shows beside its icon: whether it is new, and the name of the style drawn.
import { ART_LABELS } from '../icons/art_styles.js';
import { artParams } from '../icons/art_params.js';

const HOUR = 3600000;

export const recent = (updated, now = Date.now()) => {
  const t = Date.parse(updated ?? '');
  return !Number.isNaN(t) && now - t <= HOUR;
};

export function styleLabel(card) {
  const shown = card.style === 'unique' ? artParams('unique', card.id, card.seed).style : card.style;
  return `${card.style === 'unique' ? 'Unique · ' : ''}${ART_LABELS[shown] ?? ART_LABELS.unique}`;
}
