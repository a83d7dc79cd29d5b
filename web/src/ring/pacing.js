// Frames per second the ring asks for: it is on screen all day, so it only runs fast while something moves.
export function ringFps({ state, transient = false, reduced = false, animating = false, idleMs = 0 }) {
  if (reduced) return animating ? 30 : 0;
  if (transient || animating) return 60;
  if (state === 'needs' || state === 'multi') return 30;
  if (state === 'paused' || state === 'offline') return 5;
  if (idleMs > 60000) return 8;
  return 15;
}
