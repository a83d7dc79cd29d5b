// Event-driven reloads: at most one call in flight and one queued after it, however many events arrive.
export function coalescer(run) {
  let inFlight = null;
  let queued = null;
  const start = () => {
    inFlight = Promise.resolve().then(run).finally(() => { inFlight = null; });
    return inFlight;
  };
  return function request() {
    if (!inFlight) return start();
    queued ??= inFlight.catch(() => {}).then(() => { queued = null; return start(); });
    return queued;
  };
}

// Runs `fn` once, `ms` after the last call.
export function debounce(fn, ms) {
  let timer = null;
  const call = (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => { timer = null; fn(...args); }, ms);
  };
  call.pending = () => timer !== null;
  call.cancel = () => { clearTimeout(timer); timer = null; };
  return call;
}
