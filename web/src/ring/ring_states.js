// What the ring shows in each state: fourteen parameters eased toward per state, and how long the
// transient states last.
export const RING_STATES = ['idle', 'reading', 'writing', 'multi', 'needs', 'ping', 'paused', 'offline', 'error'];

export const RING_PARAMETERS = ['speed', 'bright', 'sat', 'icy', 'gold', 'flash', 'pulse', 'flicker', 'multi', 'red', 'spin', 'swirl', 'burst', 'hover'];

const ROWS = {
  //         speed bright sat  icy   gold  flash pulse flick multi red  spin  swirl burst
  idle:     [0.3,  0.85,  1,    0,    0,    0,    0,    0,    0,    0,   0.22, 0,    0],
  reading:  [1.7,  1.3,   0.9,  0.85, 0,    0,    0,    0,    0,    0,   0.55, 1,    0],
  writing:  [1.1,  1.25,  1,    0,    0.75, 0,    0,    1,    0,    0,   0.45, 0,    1],
  multi:    [2.3,  1.15,  1.15, 0,    0,    0,    0,    0,    1,    0,   0.4,  0.4,  0],
  needs:    [0.4,  1,     0.9,  0,    0.85, 0,    1,    0,    0,    0,   0.22, 0,    0],
  ping:     [2.6,  1.6,   0.6,  0.35, 0,    1,    0,    0,    0,    0,   0.6,  0,    0.6],
  paused:   [0.08, 0.38,  0.15, 0,    0,    0,    0,    0,    0,    0,   0,    0,    0],
  offline:  [0.05, 0.3,   0,    0,    0,    0,    0,    0,    0,    0,   0,    0,    0],
  error:    [0.5,  1,     0.6,  0,    0,    0,    0,    0,    0,    1,   0.1,  0,    0],
};

// Each state's parameters by name; hover is 0 here and comes from the pointer.
export const RING_TARGETS = Object.fromEntries(
  RING_STATES.map((s) => [s, Object.fromEntries(RING_PARAMETERS.map((p, i) => [p, ROWS[s][i] ?? 0]))]),
);

export const TRANSIENT_MS = { reading: 1600, writing: 2000, ping: 1400, error: 3000 };

const BY_KIND = {
  read: 'reading', focus: 'reading',
  write: 'writing', ingest: 'writing', organize: 'writing',
  ping: 'ping', bot_connected: 'ping',
  error: 'error', remote: 'error',
  conflict: 'needs',
};

// The ring state an activity event shows, or null.
export function activityRingState(kind) {
  return Object.hasOwn(BY_KIND, kind) ? BY_KIND[kind] : null;
}
