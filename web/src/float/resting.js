// The ring's resting state and the section dots, from what the page last heard.
import { updateWantsAttention } from '../shared/update_box.js';

export const MULTI_WINDOW_MS = 90000;

export function dropOldBots(bots, now, windowMs = MULTI_WINDOW_MS) {
  for (const [bot, t] of bots) if (now - t > windowMs) bots.delete(bot);
  return bots;
}

export function restingState({ status, remote, conflictSeen, firstRunDone, idrelList, bots, now }) {
  if (status?.mode === 'closed' || status?.mode === 'read-only') return 'offline';
  if (remote?.enabled && remote?.paused) return 'paused';
  if (conflictSeen || firstRunDone === false || (idrelList?.rules_pending ?? 0) > 0) return 'needs';
  let recent = 0;
  for (const t of bots.values()) if (now - t <= MULTI_WINDOW_MS) recent++;
  if (recent > 1) return 'multi';
  return 'idle';
}

export function sectionDots({ firstRunDone, update, currentIdrel }) {
  return {
    connect: firstRunDone === false,
    settings: updateWantsAttention(update),
    inbox: (currentIdrel?.rules_pending ?? 0) > 0,
  };
}
