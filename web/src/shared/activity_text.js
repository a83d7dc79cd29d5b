// How an activity event reads: its verb, the orb line, the badge text, and whether it changes the list.
const VERBS = {
  read: 'reading', focus: 'focusing', write: 'writing', ingest: 'filing a chat', ping: 'said hi',
  error: 'hit a snag', conflict: 'found a conflict', bot_connected: 'connected', remote: 'was turned away',
};

export const APP_BOT = 'Ulvane app';

export const activityVerb = (kind) => (Object.hasOwn(VERBS, kind) ? VERBS[kind] : String(kind ?? ''));

export function orbLine(event) {
  return `${event.bot ?? ''} · ${activityVerb(event.kind)}${event.idrel ? ` · ${event.idrel}` : ''}`;
}

export const spaced = (kind) => String(kind ?? '').replace(/_/g, ' ');

export function isListChangingEvent(event, idrelIds) {
  if (event?.tool === 'idrel_create') return true;
  const ids = idrelIds ?? [];
  return event?.kind === 'write' && Boolean(event.idrel) && ids.length > 0 && !ids.includes(event.idrel);
}

// Writes that change an Idrel card's counts without changing the list itself.
const CARD_WRITES = ['idrel_note', 'idrel_ingest_chat', 'rules_review'];

export function reloadsList(event, idrelIds) {
  return isListChangingEvent(event, idrelIds) || (event?.kind === 'write' && CARD_WRITES.includes(event.tool));
}
